#pragma once

// The Codex provider: every reading finds a native Codex executable, starts it as
// "app-server", runs one JSON-RPC exchange over its standard streams under a time limit, and
// kills and reaps it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "engine/providers/codex/search.h"
#include "engine/providers/json_input.h"
#include "engine/refresh.h"
#include "engine/snapshot.h"

namespace vantor {

// Kept by the Codex refresh task between readings.
struct CodexProviderState {
    // The account this reading identified: emptied when a reading starts, set from a snapshot.
    std::optional<Account> account;
};

inline constexpr std::chrono::milliseconds kCodexExchangeLimit = std::chrono::seconds(25);
// Caps one line from the app-server, its newline counted.
inline constexpr size_t kCodexLineCap = 1'048'576;
// Deeper JSON is refused, so nothing recursive can exhaust the stack on a hostile line.
inline constexpr size_t kCodexMaxJsonDepth = kMaxJsonDepth;
// Caps the reset credits of one reading and their titles (in Unicode scalar values).
inline constexpr size_t kCodexMaxResetCredits = 100;
inline constexpr size_t kCodexMaxCreditTitle = 240;

// One Codex reading: search, start, exchange under `limit`, kill and reap. `env` answers
// VANTOR_CODEX_BIN, PATH, HOME and TMPDIR; the app-server gets the program's own environment.
// `state.account` is emptied first and set from the snapshot on success.
Result<UsageSnapshot, ProviderError> read_codex_usage(
    CodexProviderState& state, const EnvLookup& env = process_env(),
    const Clock& clock = system_clock(), std::chrono::milliseconds limit = kCodexExchangeLimit);

// What a Codex reading looks at besides its state; the production values by default.
struct CodexOptions {
    EnvLookup env = process_env();  // VANTOR_CODEX_BIN, PATH, HOME and TMPDIR
    const Clock* clock = &system_clock();
    std::chrono::milliseconds limit = kCodexExchangeLimit;
};

// The Codex provider as its refresh task reads it: read_codex_usage over the state it keeps
// between readings.
class CodexProvider : public UsageReader {
  public:
    explicit CodexProvider(CodexOptions options = {});
    std::string_view provider() const override;  // kCodex
    void clear_account() override;
    std::optional<Account> account() const override;
    Result<UsageSnapshot, ProviderError> read(ClaudeSource source) override;

  private:
    CodexProviderState state_;
    CodexOptions options_;
};

// The app-server's streams for one exchange, against one deadline. Does not own the descriptors.
class CodexConnection {
  public:
    // `exit_fd`, when not -1, becomes readable once the app-server has ended: the output then
    // ends with it, even while something it started still holds the pipe.
    CodexConnection(int input_fd, int output_fd, MonoTime deadline, const Clock& clock,
                    int exit_fd = -1)
        : input_fd_(input_fd),
          output_fd_(output_fd),
          exit_fd_(exit_fd),
          deadline_(deadline),
          clock_(clock) {}

    enum class LineStatus { line, end, too_large, failed, timed_out };
    // The next line with its newline (or the rest of the output at its end), at most
    // kCodexLineCap bytes: reading stops as soon as a line passes the cap.
    LineStatus read_line(std::string& line);
    // Writes every byte; a failure or the deadline as a ProviderError.
    Result<void, ProviderError> write(std::string_view bytes);

    const Clock& clock() const { return clock_; }

  private:
    int input_fd_;
    int output_fd_;
    int exit_fd_;
    MonoTime deadline_;
    const Clock& clock_;
    std::array<char, 8192> buffer_{};
    size_t begin_ = 0;
    size_t end_ = 0;
};

// The whole exchange: initialize, initialized, then up to three attempts of account,
// rate limits and account again.
Result<UsageSnapshot, ProviderError> fetch_codex(CodexConnection& connection);

// Writes one request and reads until its response, answering the app-server's own requests and
// skipping everything else. While `watching`, "account/updated" ends it as CodexAccountChanged.
Result<nlohmann::json, ProviderError> codex_request(CodexConnection& connection, uint64_t id,
                                                    std::string_view method, nlohmann::json params,
                                                    bool watching);

// Writes the value as compact JSON (keys in byte order) and a newline.
Result<void, ProviderError> write_codex_message(CodexConnection& connection,
                                                const nlohmann::json& value);

// The error of a response's "error" member.
ProviderError codex_error(const nlohmann::json& error);
// A response's "result" member when present.
Result<nlohmann::json, ProviderError> codex_result(std::optional<nlohmann::json> result);

// A usage window, or nothing when "usedPercent" is not a finite number.
std::optional<Meter> codex_window_meter(const nlohmann::json& window, UtcTime now);
// An available rate-limit reset credit, or nothing.
std::optional<ResetCredit> codex_reset_credit(const nlohmann::json& credit);

// The snapshot from the first account result and the rate-limits result of one attempt.
Result<UsageSnapshot, ProviderError> codex_snapshot(const nlohmann::json& account_result,
                                                    const nlohmann::json& limits_result,
                                                    UtcTime now);

}  // namespace vantor
