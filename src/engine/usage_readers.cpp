#include "engine/usage_readers.h"

#include "engine/providers/claude.h"

namespace vantor {

namespace {

// fetch_claude over the Claude provider's memory; it fills the account slot itself.
class ClaudeReader : public UsageReader {
  public:
    std::string_view provider() const override { return kClaude; }
    void clear_account() override { state_.account.reset(); }
    std::optional<Account> account() const override { return state_.account; }
    Result<UsageSnapshot, ProviderError> read(ClaudeSource source) override {
        return fetch_claude(state_, source);
    }

  private:
    ClaudeProviderState state_;
};

}  // namespace

// The Codex reader (read_codex_usage over a CodexProviderState) joins here with its provider.
std::unique_ptr<UsageReader> make_usage_reader(std::string_view provider,
                                               const std::shared_ptr<AppHandle>&) {
    if (provider == kClaude) {
        return std::make_unique<ClaudeReader>();
    }
    return nullptr;
}

}  // namespace vantor
