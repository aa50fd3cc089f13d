#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/providers/env_lookup.h"
#include "engine/snapshot.h"

namespace vantor {

// One candidate Claude Code login. The token is a secret: it is sent only in the authorization
// header to the Claude API host and never appears in a text the program produces.
struct ClaudeCredential {
    std::string access_token;  // exactly as stored
    std::optional<std::string> subscription_type;
    // The credentials file it came from; absent for the Keychain item.
    std::optional<std::filesystem::path> source_path;
    int64_t expires_at = 0;  // Unix milliseconds
    bool operator==(const ClaudeCredential&) const = default;
};

// Access tokens the usage endpoint rejected, kept as SHA-256 digests so no token stays in
// memory longer than its reading.
class RejectedTokens {
  public:
    void add(std::string_view token);
    bool contains(std::string_view token) const;
    size_t size() const { return digests_.size(); }

  private:
    std::set<std::array<unsigned char, 32>> digests_;
};

// A credentials file or Keychain secret: {"claudeAiOauth": {"accessToken", "expiresAt",
// "subscriptionType"}}, each record also accepted as an array of its values. Strict: duplicate
// members, a wrong type, a non-integer expiry or trailing text make the document invalid.
// Nothing for an invalid document, no login, or a blank token.
std::optional<ClaudeCredential> parse_cred_file(std::string_view text);

// The file's credential with source_path set; nothing for any failure (missing, too large,
// not UTF-8, invalid, no login).
std::optional<ClaudeCredential> read_credential_file(const std::filesystem::path& path);

// VANTOR_CREDENTIALS entries (split at ":", empty ones kept), then CLAUDE_CONFIG_DIR's
// ".credentials.json", then ".claude/.credentials.json" in USERPROFILE or else HOME.
std::vector<std::filesystem::path> credential_paths(const EnvLookup& env);

inline constexpr std::string_view kDefaultKeychainService = "Claude Code-credentials";
inline constexpr std::string_view kKeychainTool = "/usr/bin/security";
inline constexpr std::chrono::milliseconds kKeychainTimeout{15000};
// Caps the Keychain tool's answer; a real secret is a few kilobytes.
inline constexpr size_t kKeychainOutputCap = 65536;
// The tool's exit code for "no such item".
inline constexpr int kKeychainNotFound = 44;

// VANTOR_KEYCHAIN_SERVICE when set and valid UTF-8, else "Claude Code-credentials".
std::string keychain_service_name(const EnvLookup& env);

// One run of the Keychain tool: a credential, nothing, or an error.
struct KeychainOutcome {
    std::optional<ClaudeCredential> credential;
    std::optional<ProviderError> error;
};

// Runs `tool find-generic-password -s SERVICE -w` and waits at most `limit` for it. A missing
// tool (as on Linux) counts as no item.
KeychainOutcome read_keychain_password(const std::string& service,
                                       const std::filesystem::path& tool = kKeychainTool,
                                       std::chrono::milliseconds limit = kKeychainTimeout);

}  // namespace vantor
