#pragma once

#include <memory>
#include <string_view>

#include "engine/providers/claude/provider.h"
#include "engine/providers/codex/provider.h"
#include "engine/refresh.h"

namespace vantor {

// What the providers are made with; the production values by default.
struct ProviderOptions {
    ClaudeContext claude{};
    // The sign-in store the Claude web road reads; null: never a web session.
    std::shared_ptr<CookieReader> cookies;
    CodexOptions codex{};
};

// The refresh task's reader of a provider id, as setup creates it. Null for an id whose provider
// this build does not have.
std::unique_ptr<UsageReader> make_usage_reader(std::string_view provider,
                                               ProviderOptions options = {});

}  // namespace vantor
