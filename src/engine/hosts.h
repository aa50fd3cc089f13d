#pragma once

#include <string>
#include <string_view>

namespace vantor {

// Base addresses of the Claude hosts without a trailing slash. VANTOR_CLAUDE_API_BASE and
// VANTOR_CLAUDE_WEB_BASE replace the defaults when they are https://, or http:// to a loopback
// address; anything else is ignored.
std::string claude_api_base();
std::string claude_web_base();
// The web host's name as shown to the user ("claude.ai").
std::string claude_web_host_name();

// True for an https:// address, or an http:// address whose host is loopback
// (127.0.0.0/8, [::1], localhost).
bool is_allowed_base(std::string_view base);
// The host part of an http(s) address, without port or brackets; empty when it has none.
std::string url_host(std::string_view url);
bool is_loopback_host(std::string_view host);

}  // namespace vantor
