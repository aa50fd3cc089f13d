#include "engine/usage_readers.h"

namespace vantor {

// The Claude reader (fetch_claude over a ClaudeProviderState) and the Codex reader
// (read_codex_usage over a CodexProviderState) join here as their providers land.
std::unique_ptr<UsageReader> make_usage_reader(std::string_view,
                                               const std::shared_ptr<AppHandle>&) {
    return nullptr;
}

}  // namespace vantor
