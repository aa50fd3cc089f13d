/*
 * Turns text into JSON under a nesting limit, looks up members and integers, and walks UTF-8 text
 * by scalar value. Lookups chain: the pointer overloads pass null through, so a missing outer
 * member ends as null, the shared null value or no number. The white-space and truncation helpers
 * hand for_each_scalar a callback that returns false once the answer is known.
 */
#include "engine/providers/json_input.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace vantor {

const Json* json_member(const Json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto it = value.find(key);
    // The pointer refers into the caller's tree, so it holds only while that value lives
    // unchanged.
    return it == value.end() ? nullptr : &*it;
}

const Json* json_member(const Json* value, std::string_view key) {
    return value == nullptr ? nullptr : json_member(*value, key);
}

const Json& member_or_null(const Json& value, std::string_view key) {
    return member_or_null(&value, key);
}

const Json& member_or_null(const Json* value, std::string_view key) {
    // One static null serves every miss, so the returned reference is valid even when there is no
    // member to refer to.
    static const Json kNull;
    const Json* m = json_member(value, key);
    return m == nullptr ? kNull : *m;
}

const std::string* string_member(const Json* value, std::string_view key) {
    const Json* m = json_member(value, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

std::optional<int64_t> json_int64(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto u = value->get<uint64_t>();
        // The parser stores non-negative integers as unsigned, so 9223372036854775808 gets here
        // and is refused instead of turning negative in the cast.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(u);
    }
    return value->get<int64_t>();
}

std::optional<uint64_t> json_uint64(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        return value->get<uint64_t>();
    }
    // Signed storage can still hold zero or more when the value was built in code, so the sign
    // decides.
    const auto i = value->get<int64_t>();
    return i < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(i));
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // U8_NEXT indexes with int32_t here, so longer text is reported as invalid without being read.
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

void for_each_scalar(std::string_view text, const std::function<bool(char32_t, size_t)>& f) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (!f(static_cast<char32_t>(c), static_cast<size_t>(at))) {
            return;
        }
    }
}

bool has_white_space(std::string_view text) {
    bool found = false;
    // The negated result stops the walk at the first white space found.
    for_each_scalar(text, [&](char32_t c, size_t) { return !(found = is_white_space(c)); });
    return found;
}

bool all_white_space(std::string_view text) {
    bool only = true;
    for_each_scalar(text, [&](char32_t c, size_t) { return (only = is_white_space(c)); });
    return only;
}

std::string first_scalars(std::string_view text, size_t count) {
    // With "héllo" and a count of 2, the third scalar starts at byte 3, so "hé" is kept; text with
    // no more than `count` scalars stays whole.
    size_t end = text.size();
    size_t seen = 0;
    for_each_scalar(text, [&](char32_t, size_t at) {
        if (seen == count) {
            end = at;
            return false;
        }
        ++seen;
        return true;
    });
    return std::string(text.substr(0, end));
}

bool json_nesting_exceeds(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside strings do not count, and a backslash shields the next character, so an
        // escaped quote does not end the string.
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
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<Json> parse_json_limited(std::string_view text) {
    if (json_nesting_exceeds(text, kMaxJsonDepth)) {
        return std::nullopt;
    }
    // With exceptions off, malformed JSON comes back as a discarded value.
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace vantor
