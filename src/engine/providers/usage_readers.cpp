#include "engine/providers/usage_readers.h"

#include "engine/providers/claude/provider.h"
#include "engine/providers/codex/provider.h"

namespace vantor {

namespace {

// fetch_claude over the Claude provider's memory; it fills the account slot itself.
class ClaudeReader : public UsageReader {
  public:
    explicit ClaudeReader(std::shared_ptr<AppHandle> app) { state_.app = std::move(app); }
    std::string_view provider() const override { return kClaude; }
    void clear_account() override { state_.account.reset(); }
    std::optional<Account> account() const override { return state_.account; }
    Result<UsageSnapshot, ProviderError> read(ClaudeSource source) override {
        return fetch_claude(state_, source, context_);
    }

  private:
    ClaudeProviderState state_;
    ClaudeContext context_;
};

// read_codex_usage over the Codex task's CodexProviderState.
class CodexReader : public UsageReader {
  public:
    std::string_view provider() const override { return kCodex; }
    void clear_account() override { state_.account.reset(); }
    std::optional<Account> account() const override { return state_.account; }
    Result<UsageSnapshot, ProviderError> read(ClaudeSource) override {
        return read_codex_usage(state_);
    }

  private:
    CodexProviderState state_;
};

}  // namespace

std::unique_ptr<UsageReader> make_usage_reader(std::string_view provider,
                                               const std::shared_ptr<AppHandle>& app) {
    if (provider == kClaude) {
        return std::make_unique<ClaudeReader>(app);
    }
    if (provider == kCodex) {
        return std::make_unique<CodexReader>();
    }
    return nullptr;
}

}  // namespace vantor
