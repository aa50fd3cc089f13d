#pragma once

#include <string>

namespace vantor {

// Base addresses of the Claude hosts without a trailing slash. VANTOR_CLAUDE_API_BASE and
// VANTOR_CLAUDE_WEB_BASE replace the defaults when they are https://, or http:// to a loopback
// address; anything else is ignored.
std::string claude_api_base();
std::string claude_web_base();
// The web host's name as shown to the user ("claude.ai").
std::string claude_web_host_name();

}  // namespace vantor
