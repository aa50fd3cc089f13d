#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor {

// A JSON string trimmed of Unicode White_Space, 1..512 bytes, with no control, C1 or
// bidirectional override/isolate characters; anything else gives nothing.
std::optional<std::string> clean_display_text(const nlohmann::ordered_json& value);
std::optional<std::string> clean_display_text(const nlohmann::json& value);
// The same rules for text that is already a string (invalid UTF-8 gives nothing).
std::optional<std::string> clean_display_string(std::string_view text);

// "j…@example.com"; "Account available" when there is no usable "@".
std::optional<std::string> mask_email(const std::optional<std::string>& email);

// The last six Unicode scalar values of a text.
std::string text_suffix(std::string_view text);

// 64 lower-case hex digits: SHA-256 of the compact JSON array [provider, first, second].
std::string account_key(std::string_view provider, std::string_view first, std::string_view second);

// Unicode lower case with the root locale (locale-independent).
std::string unicode_lower(std::string_view text);

}  // namespace vantor
