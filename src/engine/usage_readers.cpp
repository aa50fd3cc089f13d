#include "engine/usage_readers.h"

#include "engine/providers/claude.h"

namespace vantor {

namespace {

// fetch_claude over the Claude provider's memory; it fills the account slot itself.
class ClaudeReader : public UsageReader {
  public:
    explicit ClaudeReader(std::shared_ptr<AppHandle> app) { state_.app = std::move(app); }
    std::string_view provider() const override { return kClaude; }
    // Empties only the account slot; the rest of the state carries on into the next read.
    void clear_account() override { state_.account.reset(); }
    std::optional<Account> account() const override { return state_.account; }
    Result<UsageSnapshot, ProviderError> read(ClaudeSource source) override {
        return fetch_claude(state_, source, context_);
    }

  private:
    ClaudeProviderState state_;
    ClaudeContext context_;
};

}  // namespace

// The Codex reader (read_codex_usage over a CodexProviderState) joins here as its provider
// lands.
std::unique_ptr<UsageReader> make_usage_reader(std::string_view provider,
                                               const std::shared_ptr<AppHandle>& app) {
    if (provider == kClaude) {
        return std::make_unique<ClaudeReader>(app);
    }
    return nullptr;
}

}  // namespace vantor
