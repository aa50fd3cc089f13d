/*
 * Builds the reader for a provider id, moving out of the options just the parts that reader takes.
 */
#include "engine/providers/usage_readers.h"

namespace vantor {

std::unique_ptr<UsageReader> make_usage_reader(std::string_view provider, ProviderOptions options) {
    if (provider == kClaude) {
        return std::make_unique<ClaudeProvider>(std::move(options.claude), std::move(options.cookies));
    }
    if (provider == kCodex) {
        return std::make_unique<CodexProvider>(std::move(options.codex));
    }
    return nullptr;
}

}  // namespace vantor
