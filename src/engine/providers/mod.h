#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/snapshot.h"

namespace vantor {

// What a provider answers for one reading.
using ProviderResult = Result<UsageSnapshot, ProviderError>;

using Json = nlohmann::json;

// One environment variable as raw bytes; nothing when unset. Providers take this instead of
// reading the process environment so tests can hand them a table.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvLookup process_env();

// The folder child processes start in: TMPDIR when it names a directory that can be entered,
// else the system's temporary folder. A TMPDIR naming a missing folder or a file would make every
// start fail.
std::filesystem::path temp_folder(const EnvLookup& env);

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
