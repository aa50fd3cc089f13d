#include "engine/providers/claude/endpoints.h"

#include <cstdlib>
#include <string_view>

#include "engine/url.h"

namespace vantor {

namespace {

constexpr std::string_view kApiBase = "https://api.anthropic.com";
constexpr std::string_view kWebBase = "https://claude.ai";

std::string base_from_env(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_allowed_base(value)) {
        return std::string(fallback);
    }
    std::string base(value);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

}  // namespace

std::string claude_api_base() {
    return base_from_env("VANTOR_CLAUDE_API_BASE", kApiBase);
}

std::string claude_web_base() {
    return base_from_env("VANTOR_CLAUDE_WEB_BASE", kWebBase);
}

std::string claude_web_host_name() {
    std::string host = url_host(claude_web_base());
    return host.empty() ? std::string("claude.ai") : host;
}

}  // namespace vantor
