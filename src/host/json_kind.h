#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vantor {

// How a decoding error names the value it met: "null", "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string json_kind(const nlohmann::json& value);

}  // namespace vantor
