#pragma once

#include <string>
#include <string_view>

namespace vantor {

// True for an https:// address, or an http:// address whose host is loopback
// (127.0.0.0/8, [::1], localhost).
bool is_allowed_base(std::string_view base);
// The host part of an http(s) address, without port or brackets; empty when it has none.
std::string url_host(std::string_view url);
bool is_loopback_host(std::string_view host);

// The text with ASCII letters lowered and every other byte kept, for comparing host names and
// header values that ignore ASCII case.
std::string ascii_lower(std::string_view text);

}  // namespace vantor
