#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/alerts.h"
#include "base/clock.h"
#include "engine/claude_gate.h"
#include "engine/provider_state.h"
#include "engine/publish.h"
#include "engine/refresh_signal.h"
#include "base/result.h"
#include "engine/settings.h"
#include "engine/snapshot.h"

namespace vantor {

// One provider as its refresh task reads it: the provider's persistent state with its account
// slot, the account the provider identified during the current attempt.
class UsageReader {
  public:
    virtual ~UsageReader() = default;
    virtual std::string_view provider() const = 0;
    virtual void clear_account() = 0;
    virtual std::optional<Account> account() const = 0;
    // One reading; `source` is the live Claude source (only the Claude provider uses it). Bound
    // by the provider's own time limits.
    virtual Result<UsageSnapshot, ProviderError> read(ClaudeSource source) = 0;
};

// The schedule's constants; tests may shorten them.
struct RefreshTiming {
    std::chrono::nanoseconds check_period = std::chrono::seconds(10);
    std::chrono::nanoseconds interval = std::chrono::seconds(60);
    std::chrono::nanoseconds idle_interval = std::chrono::seconds(300);
    // Seconds without input from which the user counts as idle.
    double idle_after_seconds = 300;
    int64_t first_backoff_seconds = 60;
    int64_t max_backoff_seconds = 900;
    // The longest wait a Retry-After can ask for.
    int64_t max_retry_wait_seconds = 3600;
};

// The wait between checks: the first of `timeout` passing and the signal. True when woken by
// the signal (consuming its pending wake).
class RefreshWaiter {
  public:
    virtual ~RefreshWaiter() = default;
    virtual bool wait(const RefreshSignal& signal, std::chrono::nanoseconds timeout,
                      std::stop_token stop) = 0;
};

struct RefreshOptions {
    const Clock* clock = nullptr;     // null: the system clocks
    RefreshWaiter* waiter = nullptr;  // null: the signal's own timed wait
    RefreshTiming timing{};
};

// "{}s" below 90 s, else "{}m" rounded to the nearest minute (halves up).
std::string wait_text(int64_t seconds);

// What a refresh task reaches outside the engine; the host builds it. Everything in it lives
// until exit.
struct RefreshPorts {
    std::shared_ptr<UsageOutlet> outlet;            // publication and limit alerts
    std::function<Settings()> settings;             // a copy of the live settings, taken under their lock
    std::function<double()> idle_seconds;           // empty, NaN, infinite or negative: active use
    std::optional<std::filesystem::path> data_dir;  // history files; none: memory-only
    std::shared_ptr<ClaudeGate> claude;             // the Claude task's connection; null for others
};

// One provider's refresh task: an idle-aware schedule, the provider reading, the failure road
// with back-off, the success road with history, trends and limit alerts, and publication.
class RefreshTask {
  public:
    RefreshTask(RefreshPorts ports, std::unique_ptr<UsageReader> reader, RefreshSignal signal,
                RefreshOptions options = {});

    // Checks, reads when due and waits, until a stop is requested (the application never asks).
    void run(std::stop_token stop = {});

    // The loop top: reads the idle time and tells whether a reading is due now (choosing the
    // interval that the reading will schedule).
    bool check();

    enum class Outcome { published, dropped };
    // One reading and its publication; `dropped` for a Claude reading that overlapped a
    // connection change, which is then due at once.
    Outcome attempt();

    // The wait after a check that found nothing due; true when the signal woke it.
    bool wait(std::stop_token stop = {});

    MonoTime next_due() const { return next_due_; }
    int64_t backoff_seconds() const { return backoff_seconds_; }
    const ProviderState& provider_state() const { return state_; }

  private:
    void failure_road(const ProviderError& error);
    void success_road(UsageSnapshot snapshot);

    RefreshPorts ports_;
    std::unique_ptr<UsageReader> reader_;
    RefreshSignal signal_;
    const Clock& clock_;
    RefreshWaiter* waiter_;
    RefreshTiming timing_;
    std::string provider_;

    ProviderState state_;
    AlertMemoryMap alert_memory_;
    MonoTime next_due_;
    int64_t backoff_seconds_;
    bool was_idle_ = false;
    std::chrono::nanoseconds interval_;
};

// The body of one provider's task: runs its RefreshTask until the process exits.
[[noreturn]] void refresh_cycle(RefreshPorts ports, std::unique_ptr<UsageReader> reader,
                                RefreshSignal signal);

// Runs refresh_cycle on a detached thread of its own (the setup step starts Claude, then Codex).
void start_refresh_task(RefreshPorts ports, std::unique_ptr<UsageReader> reader,
                        RefreshSignal signal);

}  // namespace vantor
