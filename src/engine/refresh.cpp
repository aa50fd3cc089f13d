/*
 * Runs one provider's polling loop. A pass checks the schedule, takes a reading when one is due,
 * sends the result down the success or failure road, then waits for the check period or a signal.
 * Both roads set next_due_, which the next check compares with the clock, and end in
 * publish_snapshot. For Claude the gate wraps publication, and a reading it refuses is taken again
 * without a wait.
 */
#include "engine/refresh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/history.h"
#include "engine/publish.h"
#include "engine/trends.h"

namespace vantor {

namespace {

// Holds no state, so the single g_signal_waiter can serve several tasks at once.
class SignalWaiter : public RefreshWaiter {
  public:
    bool wait(const RefreshSignal& signal, std::chrono::nanoseconds timeout,
              std::stop_token stop) override {
        return signal.wait_for(timeout, std::move(stop));
    }
};

SignalWaiter g_signal_waiter;

}  // namespace

// Adding 30 before the division does the rounding: 89 gives "89s", 90 gives 120 / 60 = "2m" and
// 149 gives 179 / 60 = "2m".
std::string wait_text(int64_t seconds) {
    if (seconds < 90) {
        return std::to_string(seconds) + "s";
    }
    return std::to_string((seconds + 30) / 60) + "m";
}

// The reader must not be null, as its provider id is read here. A clock or waiter passed in the
// options must outlive the task, which does not own them. Starting next_due_ at the current time
// makes the first check find a reading due.
RefreshTask::RefreshTask(RefreshPorts ports, std::unique_ptr<UsageReader> reader,
                         RefreshSignal signal, RefreshOptions options)
    : ports_(std::move(ports)),
      reader_(std::move(reader)),
      signal_(std::move(signal)),
      clock_(options.clock ? *options.clock : system_clock()),
      waiter_(options.waiter ? options.waiter : &g_signal_waiter),
      timing_(options.timing),
      provider_(reader_->provider()),
      state_(make_provider_state(provider_, ports_.data_dir)),
      next_due_(clock_.now_mono()),
      backoff_seconds_(timing_.first_backoff_seconds),
      interval_(timing_.interval) {}

void RefreshTask::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // A dropped reading is due again at once: the loop goes straight back to the check.
        // After a publication the task waits before it looks at the schedule again.
        if (check() && attempt() == Outcome::dropped) {
            continue;
        }
        wait(stop);
    }
}

// Coming back from idle makes a reading due even during a back-off. The interval changes only when
// a reading is due, so going idle does not move a time already scheduled.
bool RefreshTask::check() {
    const double idle_seconds =
        ports_.idle_seconds ? ports_.idle_seconds() : std::numeric_limits<double>::quiet_NaN();
    // NaN, infinities and negative values count as active use.
    const bool idle = std::isfinite(idle_seconds) && idle_seconds >= timing_.idle_after_seconds;
    const MonoTime now = clock_.now_mono();
    if (was_idle_ && !idle) {
        next_due_ = now;  // the user came back
    }
    was_idle_ = idle;
    if (now < next_due_) {
        return false;
    }
    interval_ = idle ? timing_.idle_interval : timing_.interval;
    return true;
}

bool RefreshTask::wait(std::stop_token stop) {
    const bool woken = waiter_->wait(signal_, timing_.check_period, std::move(stop));
    if (woken) {
        // A signal overrides the schedule, back-off included; a plain timeout leaves next_due_
        // alone.
        next_due_ = clock_.now_mono();
    }
    return woken;
}

namespace {

// A provider's exception (out of memory, a library fault) fails the reading, not the task thread.
Result<UsageSnapshot, ProviderError> read_guarded(UsageReader& reader, ClaudeSource source) {
    try {
        return reader.read(source);
    } catch (const std::exception&) {
        return ProviderError::unexpected("the reading failed.");
    }
}

}  // namespace

RefreshTask::Outcome RefreshTask::attempt() {
    if (provider_ != kClaude) {
        reader_->clear_account();
        auto result = read_guarded(*reader_, ClaudeSource::auto_);
        if (result) {
            success_road(std::move(*result));
        } else {
            failure_road(result.error());
        }
        return Outcome::published;
    }

    ClaudeGate& gate = *ports_.claude;
    // Taken before the notice, the settings and the reading, so that a connection change during
    // any of them is noticed at publication.
    const uint64_t started_generation = gate.generation();
    reader_->clear_account();
    const ClaudeSource source = ports_.settings().claude_source;
    auto result = [&]() -> Result<UsageSnapshot, ProviderError> {
        if (const auto notice = gate.notice()) {
            // The connection is changing: show its notice instead of reading.
            return ProviderError::setup_required(std::string(*notice));
        }
        return read_guarded(*reader_, source);
    }();
    // Published with the connection held, so that a connection change cannot overlap it.
    const bool published = gate.publish_if_current(started_generation, [&] {
        if (result) {
            success_road(std::move(*result));
        } else {
            failure_road(result.error());
        }
    });
    if (!published) {
        // Due now, so the check that run() makes straight away passes.
        next_due_ = clock_.now_mono();
        return Outcome::dropped;
    }
    return Outcome::published;
}

void RefreshTask::failure_road(const ProviderError& error) {
    const MonoTime now = clock_.now_mono();
    const bool transient = is_transient(error.kind);
    std::string message = message_for_error(error, provider_);
    if (transient) {
        // With the default timing, transient failures in a row wait 60, 120, 240, 480 and then 900
        // s. At a back-off of 60, a Retry-After of 300 lengthens the wait to 300 and one of 7200
        // is cut to 3600; the doubling ignores it either way.
        int64_t wait = backoff_seconds_;
        if (error.kind == ProviderErrorKind::RateLimited && error.retry_after) {
            wait = std::max(wait, *error.retry_after);
        }
        wait = std::min(wait, timing_.max_retry_wait_seconds);
        backoff_seconds_ = std::min(backoff_seconds_ * 2, timing_.max_backoff_seconds);
        next_due_ = now + std::chrono::seconds(wait);
        message += " Next try in " + wait_text(wait) + ".";
    } else {
        next_due_ = now + interval_;
    }
    const UsageSnapshot snapshot =
        snapshot_for_failure(state_, reader_->account(), status_for_error(error.kind),
                             std::move(message), transient, clock_.now_utc());
    publish_snapshot(*ports_.outlet, snapshot);
}

void RefreshTask::success_road(UsageSnapshot snapshot) {
    const UtcTime now_utc = clock_.now_utc();
    switch_history_account(state_, snapshot.account, now_utc);
    std::vector<LimitNotification> notifications;
    if (state_.account_key) {
        // The sample goes in before the trends are computed so that they can include it; last_good
        // is cloned after them and so carries them.
        record_history_sample(state_.history, snapshot, now_utc);
        snapshot.session_trend =
            compute_trend(state_.history, TrendWindow::session, snapshot.session, now_utc);
        snapshot.weekly_trend =
            compute_trend(state_.history, TrendWindow::weekly, snapshot.weekly, now_utc);
        notifications = evaluate_limit_alerts(alert_memory_, *state_.account_key, snapshot);
        state_.last_good = clone_snapshot(snapshot);
    } else {
        snapshot.session_trend.reset();
        snapshot.weekly_trend.reset();
        state_.last_good.reset();
    }
    backoff_seconds_ = timing_.first_backoff_seconds;
    next_due_ = clock_.now_mono() + interval_;
    if (!notifications.empty()) {
        send_limit_alerts(notifications, provider_, ports_.settings(), *ports_.outlet);
    }
    publish_snapshot(*ports_.outlet, snapshot);
}

void refresh_cycle(RefreshPorts ports, std::unique_ptr<UsageReader> reader,
                   RefreshSignal signal) {
    RefreshTask task(std::move(ports), std::move(reader), std::move(signal));
    // The default stop token never asks for a stop, and the endless loop keeps the [[noreturn]]
    // promise.
    for (;;) {
        task.run();
    }
}

void start_refresh_task(RefreshPorts ports, std::unique_ptr<UsageReader> reader,
                        RefreshSignal signal) {
    // The arguments are moved into the thread's own storage, so it does not depend on the caller's
    // frame.
    std::thread(refresh_cycle, std::move(ports), std::move(reader), std::move(signal)).detach();
}

}  // namespace vantor
