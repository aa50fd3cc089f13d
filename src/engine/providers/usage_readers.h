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
    // Where the Claude web road finds the sign-in store; without it there is no web session.
    std::shared_ptr<AppHandle> app;
    CodexOptions codex{};
};

// The refresh task's reader of a provider id, as setup creates it. Null for an id whose provider
// this build does not have.
std::unique_ptr<UsageReader> make_usage_reader(std::string_view provider,
                                               ProviderOptions options = {});

}  // namespace vantor
