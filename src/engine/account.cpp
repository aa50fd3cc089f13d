#include "engine/account.h"

#include <openssl/sha.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "engine/providers/json_input.h"

namespace vantor {

namespace {

constexpr size_t kMaxDisplayBytes = 512;

// Tab and line feed fall into the first range but are White_Space as well; the caller trims first,
// so they are refused only inside the text, not at its ends.
bool refused_char(UChar32 c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Decodes UTF-8 into scalar values with their byte offsets; false on invalid input.
bool decode(std::string_view text, std::vector<UChar32>& chars, std::vector<size_t>& offsets) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        offsets.push_back(static_cast<size_t>(i));
        UChar32 c;
        // U8_NEXT moves i past the sequence it read and sets c negative when that sequence is
        // ill-formed.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
        chars.push_back(c);
    }
    // One more offset than characters, so offsets[last] is valid even when last equals
    // chars.size(), as with empty text.
    offsets.push_back(text.size());
    return true;
}

}  // namespace

std::optional<std::string> clean_display_string(std::string_view text) {
    // decode casts the size to int32_t; this bound keeps that cast from overflowing.
    if (text.size() > (1u << 30)) {
        return std::nullopt;
    }
    std::vector<UChar32> chars;
    std::vector<size_t> offsets;
    if (!decode(text, chars, offsets)) {
        return std::nullopt;
    }
    size_t first = 0;
    size_t last = chars.size();
    while (first < last && is_white_space(chars[first])) {
        ++first;
    }
    while (last > first && is_white_space(chars[last - 1])) {
        --last;
    }
    const size_t begin = offsets[first];
    const size_t end = offsets[last];
    // Measured after trimming and in bytes: 200 three-byte characters make 600 bytes and are
    // refused, while 512 ASCII letters surrounded by blanks pass.
    if (end == begin || end - begin > kMaxDisplayBytes) {
        return std::nullopt;
    }
    for (size_t i = first; i < last; ++i) {
        if (refused_char(chars[i])) {
            return std::nullopt;
        }
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> clean_display_text(const nlohmann::ordered_json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return clean_display_string(value.get_ref<const std::string&>());
}

std::optional<std::string> clean_display_text(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return clean_display_string(value.get_ref<const std::string&>());
}

std::optional<std::string> mask_email(const std::optional<std::string>& email) {
    if (!email) {
        return std::nullopt;
    }
    const std::string& text = *email;
    const auto at = text.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size()) {
        return std::string("Account available");
    }
    // The first character is a whole scalar value, not a byte.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    const size_t first_len = c < 0 ? 1 : static_cast<size_t>(i);
    return text.substr(0, first_len) + "\u2026@" + text.substr(at + 1);
}

// Each round steps back one scalar value, however many bytes it has; a text of six or fewer comes
// back whole.
std::string text_suffix(std::string_view text) {
    size_t pos = text.size();
    int count = 0;
    while (pos > 0 && count < 6) {
        --pos;
        // Step back over continuation bytes to the start of the scalar value.
        while (pos > 0 && (static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80) {
            --pos;
        }
        ++count;
    }
    return std::string(text.substr(pos));
}

std::string account_key(std::string_view provider, std::string_view first,
                        std::string_view second) {
    // The JSON quoting keeps the field borders in the hashed text: "a","bc" and "ab","c" give
    // different keys, which plain joining would not. Changing this layout changes every key.
    // Invalid UTF-8 is replaced in the dump instead of throwing.
    const nlohmann::json array = {std::string(provider), std::string(first), std::string(second)};
    const std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t ulen = 0;
    // Called without a buffer just to learn the UTF-16 length, so the overflow error is the
    // expected outcome here. It must be cleared before the next call, because ICU functions return
    // at once when the code already holds a failure.
    u_strFromUTF8(nullptr, 0, &ulen, text.data(), static_cast<int32_t>(text.size()), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        return std::string(text);
    }
    std::vector<UChar> src(static_cast<size_t>(ulen) + 1);
    err = U_ZERO_ERROR;
    u_strFromUTF8(src.data(), ulen + 1, nullptr, text.data(), static_cast<int32_t>(text.size()),
                  &err);
    if (U_FAILURE(err)) {
        return std::string(text);
    }
    // "" selects the root locale, so the result never depends on the user's locale.
    std::vector<UChar> lower(static_cast<size_t>(ulen) * 3 + 1);
    err = U_ZERO_ERROR;
    const int32_t llen =
        u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), src.data(), ulen, "", &err);
    if (U_FAILURE(err)) {
        return std::string(text);
    }
    // A UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
    // units.
    std::string out(static_cast<size_t>(llen) * 3 + 1, '\0');
    int32_t olen = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, lower.data(), llen, &err);
    if (U_FAILURE(err)) {
        return std::string(text);
    }
    out.resize(static_cast<size_t>(olen));
    return out;
}

}  // namespace vantor
