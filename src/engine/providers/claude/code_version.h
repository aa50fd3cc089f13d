#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "engine/process.h"
#include "engine/providers/env_lookup.h"

namespace vantor {

// The last probe's answer, for the credential it ran for.
struct CodeVersionCache {
    std::optional<std::filesystem::path> source_path;  // the key; absent for the Keychain
    std::optional<std::string> user_agent;             // absent when no version was found
    MonoTime checked_at{};
};

inline constexpr int64_t kVersionCacheSeconds = 299;  // reused while at most this old
inline constexpr std::chrono::milliseconds kVersionProbeBudget{2000};
inline constexpr size_t kVersionOutputCap = 1024;

struct VersionProbeOptions {
    EnvLookup env = process_env();
    // The monotonic clock of the cache; the probe's own 2 s budget runs on the real clock.
    const Clock* clock = &system_clock();
    std::chrono::milliseconds budget = kVersionProbeBudget;
};

// "claude-cli/{version} (external, cli)" for the installed Claude Code, or nothing. Probes at
// most once per key every 299 s; a failed probe is cached too.
std::optional<std::string> claude_code_user_agent(std::optional<CodeVersionCache>& cache,
                                                  const std::optional<std::filesystem::path>& key,
                                                  const VersionProbeOptions& options = {});

// The absolute PATH entries, then $HOME/.local/bin, /opt/homebrew/bin and /usr/local/bin, each
// joined with "claude"; relative directories are passed over and equal paths listed once.
std::vector<std::filesystem::path> version_candidates(const EnvLookup& env);

// Runs the prepared command until the deadline; its standard output when it exits with 0 after
// at most `cap` bytes, else nothing. The child is always reaped before this returns.
std::optional<std::string> run_version_command(const Command& command, MonoTime deadline,
                                               size_t cap = kVersionOutputCap);

// "2.1.14" from "2.1.14 (Claude Code)\n": three dot-separated parts of 1 to 6 digits.
std::optional<std::string> parse_claude_code_version(std::string_view bytes);

}  // namespace vantor
