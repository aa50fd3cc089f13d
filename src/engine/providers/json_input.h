#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor {

using Json = nlohmann::json;

// The member of an object; null when the value is not an object or has no such member.
const Json* json_member(const Json& value, std::string_view key);
const Json* json_member(const Json* value, std::string_view key);
// A member's value; a missing one (or a value that is no object) reads as null.
const Json& member_or_null(const Json& value, std::string_view key);
const Json& member_or_null(const Json* value, std::string_view key);
// A member's string; null when it is missing or no string.
const std::string* string_member(const Json* value, std::string_view key);

// A JSON integer (never a floating value) that fits in 64 signed bits.
std::optional<int64_t> json_int64(const Json* value);
// A non-negative JSON integer (never a floating value).
std::optional<uint64_t> json_uint64(const Json* value);

bool is_valid_utf8(std::string_view text);

// Unicode White_Space (ICU's property).
bool is_white_space(char32_t c);
// Calls `f` with each scalar value of UTF-8 text and its byte offset until `f` returns false. An
// ill-formed sequence comes as a value above U+10FFFF, which is no White_Space.
void for_each_scalar(std::string_view text, const std::function<bool(char32_t, size_t)>& f);
// Whether the text holds a White_Space scalar.
bool has_white_space(std::string_view text);
// Whether every scalar of the text is White_Space (true for ""; false for ill-formed text).
bool all_white_space(std::string_view text);
// The first `count` scalar values of valid UTF-8 text.
std::string first_scalars(std::string_view text, size_t count);

// JSON from outside nested deeper than this is refused before it is parsed, so a small hostile
// body can neither exhaust the stack nor make the parser build a tree far larger than itself.
inline constexpr size_t kMaxJsonDepth = 128;

// True when the JSON text nests arrays and objects deeper than `limit`.
bool json_nesting_exceeds(std::string_view text, size_t limit);

// One JSON value (surrounding white space allowed), or nothing when the text is not JSON or nests
// deeper than kMaxJsonDepth.
std::optional<Json> parse_json_limited(std::string_view text);

}  // namespace vantor
