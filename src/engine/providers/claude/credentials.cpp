#include "engine/providers/claude/credentials.h"

#include <openssl/sha.h>

#include <cerrno>
#include <limits>

#include "base/files.h"
#include "engine/process.h"
#include "engine/providers/json_input.h"

namespace vantor {

namespace {

using Digest = std::array<unsigned char, 32>;

Digest digest_of(std::string_view token) {
    Digest d{};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d.data());
    return d;
}

struct OauthFields {
    const Json* token = nullptr;
    const Json* expiry = nullptr;
    const Json* subscription = nullptr;
};

// The block's three values, or false when the block is invalid.
bool read_oauth_block(const Json& block, ClaudeCredential& out) {
    OauthFields f;
    if (block.is_object()) {
        f.token = json_member(block, "accessToken");
        f.expiry = json_member(block, "expiresAt");
        f.subscription = json_member(block, "subscriptionType");
    } else if (block.is_array() && block.size() == 3) {
        f.token = &block[0];
        f.expiry = &block[1];
        f.subscription = &block[2];
    } else {
        return false;
    }
    if (f.token == nullptr || !f.token->is_string() || f.expiry == nullptr) {
        return false;
    }
    const auto expiry = json_int64(f.expiry);
    if (!expiry) {
        return false;
    }
    if (f.subscription != nullptr && !f.subscription->is_null() && !f.subscription->is_string()) {
        return false;
    }
    out.access_token = f.token->get<std::string>();
    out.expires_at = *expiry;
    if (f.subscription != nullptr && f.subscription->is_string()) {
        out.subscription_type = f.subscription->get<std::string>();
    }
    return true;
}

}  // namespace

void RejectedTokens::add(std::string_view token) {
    digests_.insert(digest_of(token));
}

bool RejectedTokens::contains(std::string_view token) const {
    return digests_.contains(digest_of(token));
}

std::optional<ClaudeCredential> parse_cred_file(std::string_view text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
        !is_valid_utf8(text)) {
        return std::nullopt;
    }
    // A member given twice in the file object or the login object makes the document invalid;
    // the values of other members are not looked into.
    struct Frame {
        bool object = false;
        bool checked = false;
        std::set<std::string> keys;
        std::string last_key;
    };
    std::vector<Frame> open;
    bool duplicate = false;
    Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: {
                const bool checked =
                    open.empty() ||
                    (open.size() == 1 && (!open[0].object || open[0].last_key == "claudeAiOauth"));
                open.push_back(Frame{true, checked, {}, {}});
                break;
            }
            case Json::parse_event_t::array_start:
                open.push_back(Frame{});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!open.empty()) {
                    open.pop_back();
                }
                break;
            case Json::parse_event_t::key:
                if (!open.empty()) {
                    Frame& frame = open.back();
                    frame.last_key = parsed.get<std::string>();
                    if (frame.checked && !frame.keys.insert(frame.last_key).second) {
                        duplicate = true;
                    }
                }
                break;
            default:
                break;
        }
        return true;
    };
    const Json doc = Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
    if (doc.is_discarded() || duplicate) {
        return std::nullopt;
    }

    const Json* block = nullptr;
    if (doc.is_object()) {
        block = json_member(doc, "claudeAiOauth");
    } else if (doc.is_array() && doc.size() == 1) {
        block = &doc[0];
    } else {
        return std::nullopt;
    }
    if (block == nullptr || block->is_null()) {
        return std::nullopt;
    }
    ClaudeCredential credential;
    if (!read_oauth_block(*block, credential) || all_white_space(credential.access_token)) {
        return std::nullopt;
    }
    return credential;
}

std::optional<ClaudeCredential> read_credential_file(const std::filesystem::path& path) {
    auto text = read_small_file(path);
    if (!text) {
        return std::nullopt;
    }
    auto credential = parse_cred_file(*text);
    if (credential) {
        credential->source_path = path;
    }
    return credential;
}

std::vector<std::filesystem::path> credential_paths(const EnvLookup& env) {
    auto join = [](std::string dir, std::string_view name) {
        if (!dir.empty() && dir.back() != '/') {
            dir += '/';
        }
        return dir + std::string(name);
    };
    std::vector<std::filesystem::path> paths;
    if (auto list = env("VANTOR_CREDENTIALS")) {
        size_t start = 0;
        for (;;) {
            const size_t colon = list->find(':', start);
            paths.emplace_back(list->substr(start, colon - start));
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    if (auto dir = env("CLAUDE_CONFIG_DIR")) {
        paths.emplace_back(join(*dir, ".credentials.json"));
    }
    auto home = env("USERPROFILE");
    if (!home) {
        home = env("HOME");
    }
    if (home) {
        paths.emplace_back(join(join(*home, ".claude"), ".credentials.json"));
    }
    return paths;
}

std::string keychain_service_name(const EnvLookup& env) {
    auto value = env("VANTOR_KEYCHAIN_SERVICE");
    if (value && is_valid_utf8(*value)) {
        return *value;
    }
    return std::string(kDefaultKeychainService);
}

KeychainOutcome read_keychain_password(const std::string& service,
                                       const std::filesystem::path& tool,
                                       std::chrono::milliseconds limit) {
    Command command;
    command.program = tool;
    command.args = {"find-generic-password", "-s", service, "-w"};
    command.in = Stdio::null_device();
    command.out = Stdio::capture(kKeychainOutputCap);
    command.err = Stdio::pipe();  // read to its end and dropped, never looked at
    RunResult run = run_to_exit(command, std::chrono::steady_clock::now() + limit);

    auto setup = [](const char* text) {
        return KeychainOutcome{std::nullopt, ProviderError::setup_required(text)};
    };
    switch (run.outcome) {
        case RunResult::Outcome::timed_out:
            return setup(
                "Claude Keychain access timed out. Allow access in Keychain Access, then "
                "refresh.");
        case RunResult::Outcome::not_started:
            if (run.start_errno == ENOENT) {
                return {};  // no Keychain on this system: no item
            }
            return setup("Could not read the Claude login from Keychain.");
        case RunResult::Outcome::too_large:
        case RunResult::Outcome::failed:
            return setup("Could not read the Claude login from Keychain.");
        case RunResult::Outcome::exited:
            break;
    }
    if (run.status.code == kKeychainNotFound) {
        return {};
    }
    if (!run.status.success()) {
        return setup(
            "Claude Keychain access was denied or the Keychain is locked. Allow access in "
            "Keychain Access, then refresh.");
    }
    if (!is_valid_utf8(run.out)) {
        return {std::nullopt, ProviderError::unexpected("Claude Keychain data is not UTF-8.")};
    }
    auto credential = parse_cred_file(run.out);
    // The secret is no longer needed in this buffer.
    std::fill(run.out.begin(), run.out.end(), '\0');
    if (!credential) {
        return {std::nullopt,
                ProviderError::unexpected(
                    "Claude Keychain login has an unsupported format. Run `claude` and log in "
                    "again.")};
    }
    return {std::move(credential), std::nullopt};
}

}  // namespace vantor
