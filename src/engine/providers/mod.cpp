/*
 * Gives providers an environment lookup, a temporary folder and JSON reading bounded by
 * kMaxJsonDepth. A missing variable or member and malformed text come back as an empty optional,
 * null or false.
 */
#include "engine/providers/mod.h"

#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vantor {

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        // Copied because a later change to the environment may overwrite what getenv points to.
        return std::string(value);
    };
}

std::filesystem::path temp_folder(const EnvLookup& env) {
    if (auto tmpdir = env("TMPDIR"); tmpdir && !tmpdir->empty()) {
        struct stat st {};
        // Any failed test, a stat error included, falls through to P_tmpdir.
        if (::stat(tmpdir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            ::access(tmpdir->c_str(), X_OK) == 0) {
            return *tmpdir;
        }
    }
    return P_tmpdir;
}

const Json* json_member(const Json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    // find gives end() for a missing key and, unlike operator[], inserts nothing.
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json* json_member(const Json* value, std::string_view key) {
    return value == nullptr ? nullptr : json_member(*value, key);
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT sets a negative value for an ill-formed sequence, including one cut off at the
        // end.
        if (c < 0) {
            return false;
        }
    }
    return true;
}

bool json_nesting_exceeds(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The count rises before the comparison, so with a limit of 1 "[]" passes and "[[" is
            // refused at its second bracket.
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only above zero, so a stray closing bracket cannot wrap the unsigned depth.
            --depth;
        }
    }
    return false;
}

std::optional<Json> parse_json_limited(std::string_view text) {
    // The scan comes first because it needs only a counter and two flags, however deep the text
    // nests.
    if (json_nesting_exceeds(text, kMaxJsonDepth)) {
        return std::nullopt;
    }
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace vantor
