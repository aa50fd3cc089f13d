#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor {

using Json = nlohmann::json;

// The member of an object; null when the value is not an object or has no such member.
const Json* json_member(const Json& value, std::string_view key);
const Json* json_member(const Json* value, std::string_view key);

bool is_valid_utf8(std::string_view text);

// JSON from outside nested deeper than this is refused before it is parsed, so a small hostile
// body can neither exhaust the stack nor make the parser build a tree far larger than itself.
inline constexpr size_t kMaxJsonDepth = 128;

// True when the JSON text nests arrays and objects deeper than `limit`.
bool json_nesting_exceeds(std::string_view text, size_t limit);

// One JSON value (surrounding white space allowed), or nothing when the text is not JSON or nests
// deeper than kMaxJsonDepth.
std::optional<Json> parse_json_limited(std::string_view text);

}  // namespace vantor
