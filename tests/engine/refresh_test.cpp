/*
 * Runs RefreshTask against a scripted reader and checks when the provider is asked, what is
 * published and which state is kept. Most tests build a Harness, whose waiter moves a fake clock
 * forward instead of sleeping, so hours of schedule pass without real waiting. The reader calls
 * its before_read hook ahead of the script, and tests use that moment to record the time, make the
 * reading take longer, send a wake or change the connection. Tests then either call attempt() for
 * single steps or run() for the whole loop. The last group runs the task on a thread of its own,
 * synchronised through the delivery log and promises.
 */
#include "engine/refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/account.h"
#include "engine/history.h"
#include "engine/snapshot_json.h"
#include "support/usage_rig.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::Delivery;
using test::UsageRig;
using test::UsageRigOptions;
using test::TempDir;
using ReadResult = Result<UsageSnapshot, ProviderError>;

const UtcTime kStart = *parse_rfc3339("2025-06-03T12:00:00Z");

// A sentence the Claude connection holds while it is being checked.
constexpr std::string_view kStartupNotice = "Checking the saved Claude connection.";

// The cast truncates toward zero, so a part of a second is dropped. The schedules below use whole
// seconds, which keeps their expected lists exact.
int64_t seconds_since(MonoTime start, MonoTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t - start).count();
}

// A provider stand-in: answers from a script, records when it was asked.
class ScriptedReader : public UsageReader {
  public:
    using Script = std::function<ReadResult(size_t index)>;
    ScriptedReader(std::string provider, Script script)
        : provider_(std::move(provider)), script_(std::move(script)) {}

    std::string_view provider() const override { return provider_; }
    void clear_account() override { account_.reset(); }
    std::optional<Account> account() const override { return account_; }
    // The source and the call are recorded before the hook and the script run, so an attempt that
    // throws still counts. The hook sees the zero-based index of this call and runs while the
    // reading is, for the task, already under way.
    ReadResult read(ClaudeSource source) override {
        sources.push_back(source);
        const size_t index = calls++;
        if (before_read) {
            before_read(index);
        }
        ReadResult r = script_(index);
        // A success replaces the remembered account even when the snapshot has none. A failure
        // replaces it only if failure_account is set; otherwise the account from before stays.
        if (r) {
            account_ = r->account;
        } else if (failure_account) {
            account_ = failure_account;
        }
        return r;
    }

    // Atomic because the threaded tests read it while the task's thread may be calling read(). The
    // plain vector of sources has no such protection and is inspected only in a test that stays on
    // one thread.
    std::atomic<size_t> calls{0};
    std::vector<ClaudeSource> sources;
    std::function<void(size_t index)> before_read;
    // The account a failing attempt identified (the Claude provider's slot).
    std::optional<Account> failure_account;

  private:
    std::string provider_;
    Script script_;
    std::optional<Account> account_;
};

// The wait on a fake clock: a pending wake ends it at once, a scripted wake at its time,
// otherwise the whole period passes.
class FakeWaiter : public RefreshWaiter {
  public:
    explicit FakeWaiter(FakeClock& clock) : clock_(clock) {}
    bool wait(const RefreshSignal& signal, std::chrono::nanoseconds timeout,
              std::stop_token) override {
        // Taking the pending wake comes first and leaves the clock where it is. That is how a wake
        // sent during a reading leads to another reading at the very second the first one ended.
        if (signal.take_pending()) {
            return true;
        }
        const MonoTime now = clock_.now_mono();
        // A wake due exactly when the timeout ends counts as a wake. With the clock at 420 and a
        // scripted wake at 500, a timeout reaching 500 or later ends at 500 and returns true; a
        // shorter one passes in full and returns false.
        if (!wakes.empty() && wakes.front() <= now + timeout) {
            // A reading can push the clock past a scripted wake. The maximum then gives a step of
            // zero, so the clock is not moved backwards.
            const MonoTime at = std::max(wakes.front(), now);
            wakes.erase(wakes.begin());
            clock_.advance(at - now);
            return true;
        }
        clock_.advance(timeout);
        return false;
    }
    std::vector<MonoTime> wakes;  // ascending

  private:
    FakeClock& clock_;
};

// The key is what matters here: the tests below show that a reading with one gets trends, alerts
// and a history file, and a reading without one does not. Equal provider and id give accounts that
// match each other.
Account keyed_account(std::string_view provider, std::string_view id) {
    Account a;
    a.label = "j…@example.com";
    a.source = "test";
    a.scope_verified = true;
    a.key = account_key(provider, id, "org");
    return a;
}

Meter window(double pct, UtcTime resets_at, int64_t minutes) {
    Meter m;
    m.pct = pct;
    m.resets_at = resets_at;
    m.active = true;
    m.window_minutes = minutes;
    return m;
}

// The session window is 300 minutes (5 hours) and resets 3 hours after kStart; the weekly one is
// 10080 minutes (7 days) and resets after 72 hours. The reset times are fixed, so repeated
// readings fall in the same window, and only the session percentage varies.
UsageSnapshot reading(std::string_view provider, std::optional<Account> account, double pct) {
    UsageSnapshot s = empty_snapshot(provider);
    s.account = std::move(account);
    s.session = window(pct, kStart + 3h, 300);
    s.weekly = window(10, kStart + 72h, 10080);
    s.fetched_at = kStart;
    return s;
}

// Has no account, so schedule tests built on it leave history and alerts out of play.
ReadResult ok(std::string_view provider = kCodex) {
    return reading(provider, std::nullopt, 20);
}
ReadResult network() {
    return ProviderError::network("down");
}

// A task on a fake clock with a scripted provider and fake services.
struct Harness {
    // The signal must be the rig's own one for this provider, because tests notify through the
    // rig. The raw reader pointer is taken before ownership moves into the task and stays valid as
    // long as the task lives. The task also gets pointers to the clock and waiter members, so a
    // Harness has to stay where it was built.
    explicit Harness(std::string provider, ScriptedReader::Script script,
                     UsageRigOptions options = {})
        : fake(std::move(options)), waiter(clock), start(clock.now_mono()) {
        auto owned = std::make_unique<ScriptedReader>(std::move(provider), std::move(script));
        reader = owned.get();
        const RefreshSignal& signal =
            reader->provider() == kClaude ? fake.claude_signal : fake.codex_signal;
        task = std::make_unique<RefreshTask>(fake.ports(reader->provider()), std::move(owned), signal,
                                             RefreshOptions{&clock, &waiter, {}});
    }

    void idle(std::function<double(int64_t t)> fn) {
        // The function receives seconds since the harness started, worked out at the moment the
        // task asks, so a test can describe input that stops or returns at a given time.
        fake.idle->set([this, fn] { return fn(seconds_since(start, clock.now_mono())); });
    }
    // Call with rising times: the waiter looks only at the front of the list.
    void wake_at(int64_t t) { waiter.wakes.push_back(start + std::chrono::seconds(t)); }
    int64_t now() const { return seconds_since(start, clock.now_mono()); }

    // Runs the task until the provider has been asked `attempts` times and that attempt is
    // published; returns the times (seconds since start) of the readings.
    std::vector<int64_t> run(size_t attempts) {
        std::vector<int64_t> times;
        std::stop_source stop;
        auto previous = reader->before_read;
        // The time is noted before the earlier hook runs, because that hook may advance the clock
        // to imitate a slow reading. Stop is requested from inside the last wanted attempt, which
        // still finishes and publishes. The count must be at least 1, and the loop ends only if
        // the reader is really asked, so a held notice would keep it running.
        reader->before_read = [&, previous](size_t index) {
            times.push_back(now());
            if (previous) {
                previous(index);
            }
            if (times.size() == attempts) {
                stop.request_stop();
            }
        };
        task->run(stop.get_token());
        // The wrapper refers to locals of this call, so it has to be taken out before they go.
        // Restoring the earlier hook also allows run() to follow direct attempt() calls.
        reader->before_read = previous;
        return times;
    }

    std::vector<nlohmann::json> published() const {
        std::vector<nlohmann::json> out;
        for (const auto& p : fake.usage_payloads()) {
            out.push_back(nlohmann::json::parse(p));
        }
        return out;
    }

    // Order matters: the waiter is built from the clock, and start is read from it. The task comes
    // last, so it is destroyed first, while the clock, waiter and rig it uses still exist.
    FakeClock clock{kStart};
    UsageRig fake;
    FakeWaiter waiter;
    MonoTime start;
    ScriptedReader* reader = nullptr;
    std::unique_ptr<RefreshTask> task;
};

// One row of the schedule table. The length of expected also sets how many attempts are run, and
// wakes must be ascending.
struct ScheduleCase {
    const char* name;
    std::function<ReadResult(size_t)> script;
    std::function<double(int64_t)> idle;  // seconds without input at time t
    std::vector<int64_t> wakes;
    int64_t read_seconds = 0;
    bool wake_during_first_read = false;
    std::vector<int64_t> expected;
};

// The expected lists hold the start times of readings, while a wait counts from the end of one:
// with 3 s readings the second starts at 63 and the third at 126. Failures wait 60, 120, 240, 480
// and then 900 s at most, which gives 0, 60, 180, 420, 900, 1800, 2700.
TEST(RefreshSchedule, ReadingTimes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto always_ok = [](size_t) { return ok(); };
    auto active = [](int64_t) { return 0.0; };
    // Starts at 1000 s, already beyond the 300 s from which the user counts as idle, and keeps
    // growing as it would without input.
    auto idle_all_along = [](int64_t t) { return 1000.0 + static_cast<double>(t); };
    // A return from idle is seen at checks 10 s apart, counted from the end of the reading. Input
    // at 125 is therefore noticed at 130, and input during a reading that ends at 3 is noticed at
    // 13.
    const std::vector<ScheduleCase> cases = {
        {"first reading at once, then 60 s apart",
         always_ok,
         active,
         {},
         0,
         false,
         {0, 60, 120, 180}},
        {"unknown idle time counts as active use",
         always_ok,
         [=](int64_t) { return nan; },
         {},
         0,
         false,
         {0, 60, 120}},
        {"a reading that takes 3 s", always_ok, active, {}, 3, false, {0, 63, 126}},
        {"idle from the start: 300 s apart",
         always_ok,
         idle_all_along,
         {},
         0,
         false,
         {0, 300, 600}},
        {"the user goes idle after the last input at 0",
         always_ok,
         [](int64_t t) { return static_cast<double>(t); },
         {},
         0,
         false,
         {0, 60, 120, 180, 240, 300, 600}},
        {"returning from idle is due at once, taken at the next check",
         always_ok,
         [](int64_t t) { return t < 125 ? 1000.0 + static_cast<double>(t) : double(t - 125); },
         {},
         0,
         false,
         {0, 130, 190}},
        {"transient failures back off",
         [](size_t) { return network(); },
         active,
         {},
         0,
         false,
         {0, 60, 180, 420, 900, 1800, 2700}},
        {"the first success resets the back-off",
         [](size_t i) { return i == 2 ? ok() : network(); },
         active,
         {},
         0,
         false,
         {0, 60, 180, 240, 300}},
        {"a non-transient failure leaves the back-off as it was",
         [](size_t i) {
             // The first network failure waits 60 s and raises the next back-off to 120. The
             // expired token at 60 waits a plain 60 s and leaves that 120 alone, so the network
             // failure at 120 is followed by a reading at 240.
             return i == 1 ? ReadResult(ProviderError::of(ProviderErrorKind::TokenExpired))
                           : network();
         },
         active,
         {},
         0,
         false,
         {0, 60, 120, 240}},
        {"a wake during a back-off wait",
         [](size_t) { return network(); },
         active,
         {500},
         0,
         false,
         {0, 60, 180, 420, 500, 1400}},
        {"returning from idle during a reading is noticed at the next check",
         always_ok,
         [](int64_t t) { return t < 1 ? 1000.0 : 0.0; },
         {},
         3,
         false,
         {0, 13, 76}},
        {"a wake between readings", always_ok, active, {25}, 0, false, {0, 25, 85}},
        {"a wake while idle", always_ok, idle_all_along, {100}, 0, false, {0, 100, 400}},
        {"a wake during an attempt reads again right after publication",
         always_ok,
         active,
         {},
         3,
         true,
         {0, 3, 66}},
    };
    for (const auto& c : cases) {
        Harness h(std::string(kCodex), c.script);
        h.idle(c.idle);
        for (int64_t w : c.wakes) {
            h.wake_at(w);
        }
        // The wake is sent before the clock moves, so it arrives in the middle of the first
        // reading. It stays pending until the task waits again, giving readings at 0 and 3, then
        // 66 because the second one ends at 6.
        h.reader->before_read = [&](size_t index) {
            if (c.wake_during_first_read && index == 0) {
                h.fake.codex_signal.notify();
            }
            h.clock.advance(std::chrono::seconds(c.read_seconds));
        };
        EXPECT_EQ(h.run(c.expected.size()), c.expected) << c.name;
    }
}

TEST(RefreshSchedule, IdleValuesThatCountAsActiveUse) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double value : {std::nan(""), inf, -inf, -5.0, 299.9, 300.0, 1e6}) {
        Harness h(std::string(kCodex), [](size_t) { return ok(); });
        h.idle([value](int64_t) { return value; });
        // The limit of 300 is inclusive, so 299.9 still means active use. NaN fails the
        // comparison, and positive infinity passes it but is not finite; both are treated like
        // active use and give 60 s between readings.
        const bool idle = value >= 300 && std::isfinite(value);
        const std::vector<int64_t> expected =
            idle ? std::vector<int64_t>{0, 300, 600} : std::vector<int64_t>{0, 60, 120};
        EXPECT_EQ(h.run(3), expected) << value;
    }
}

TEST(RefreshSchedule, BackOffMessagesEndWithTheWait) {
    Harness h(std::string(kCodex), [](size_t) { return network(); });
    // Seven failures take the wait through 60, 120, 240, 480 and 900 s and then hold it at 900, so
    // the last three messages are the same.
    h.run(7);
    std::vector<std::string> messages;
    for (const auto& s : h.published()) {
        messages.push_back(s["message"]);
        EXPECT_EQ(s["status"], "error");
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Network error: down Next try in 60s.",
                            "Network error: down Next try in 2m.",
                            "Network error: down Next try in 4m.",
                            "Network error: down Next try in 8m.",
                            "Network error: down Next try in 15m.",
                            "Network error: down Next try in 15m.",
                            "Network error: down Next try in 15m.",
                        }));
}

TEST(RefreshSchedule, RetryAfter) {
    struct Case {
        std::optional<int64_t> retry_after;
        int64_t wait;
        const char* text;
    };
    // The server's value is capped at 3600 s, and one below the 60 s back-off is raised to it, so
    // 7200 becomes 3600 and 30 becomes 60. The text shows seconds below 90 and minutes rounded to
    // the nearest from there on: 149 s gives 2m and 150 s gives 3m.
    const std::vector<Case> cases = {
        {7200, 3600, "60m"},       {89, 89, "89s"},  {90, 90, "2m"},
        {149, 149, "2m"},          {150, 150, "3m"}, {30, 60, "60s"},
        {std::nullopt, 60, "60s"},
    };
    for (const auto& c : cases) {
        Harness h(std::string(kCodex),
                  [&](size_t) { return ReadResult(ProviderError::rate_limited(c.retry_after)); });
        // A single attempt() publishes and sets the next due time without waiting, so the clock
        // still stands at the start and next_due() gives the bare wait.
        ASSERT_EQ(h.task->attempt(), RefreshTask::Outcome::published);
        EXPECT_EQ(seconds_since(h.start, h.task->next_due()), c.wait) << c.wait;
        EXPECT_EQ(h.task->backoff_seconds(), 120) << "the back-off doubles all the same";
        EXPECT_EQ(h.published().at(0)["message"],
                  std::string("Rate limited by the usage endpoint. Next try in ") + c.text + ".");
    }
    // Zero stays in seconds. 899 s is just under 15 minutes and rounds up to 15m.
    EXPECT_EQ(wait_text(0), "0s");
    EXPECT_EQ(wait_text(3600), "60m");
    EXPECT_EQ(wait_text(899), "15m");
}

TEST(RefreshSuccess, KeyedReadingGetsHistoryTrendsAlertsAndLastGood) {
    TempDir dir;
    const Account account = keyed_account(kCodex, "a@example.com");
    Harness h(
        std::string(kCodex),
        [&](size_t i) {
            // The first value, 85, sets off the alert. The second is higher but belongs to the
            // same window, so it must not alert again.
            UsageSnapshot s = reading(kCodex, account, i == 0 ? 85 : 86);
            return ReadResult(s);
        },
        UsageRigOptions{.data_dir = dir.path()});
    ASSERT_EQ(h.task->attempt(), RefreshTask::Outcome::published);

    const auto log = h.fake.log->all();
    // One success makes exactly three deliveries, and the order is part of the check: the alert,
    // then the event with the snapshot, then the tooltip.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, Delivery::notification) << "alerts go out before publication";
    EXPECT_EQ(log[0].first, "codex \u00b7 Short window at 85%");
    EXPECT_EQ(log[1].kind, Delivery::event);
    EXPECT_EQ(log[2].kind, Delivery::tooltip);

    const auto published = h.published().at(0);
    EXPECT_FALSE(published["session_trend"].is_null());
    EXPECT_FALSE(published["weekly_trend"].is_null());
    EXPECT_EQ(published["session_trend"]["sample_count"], 1);
    // The key is needed inside the program to name the history file, but must not appear in the
    // published JSON.
    EXPECT_FALSE(published["account"].contains("key"));

    const auto file = dir / history_file_name(kCodex, *account.key);
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(h.task->provider_state().last_good);
    EXPECT_EQ(h.task->provider_state().last_good->session->pct, 85);
    EXPECT_EQ(h.task->backoff_seconds(), 60);

    // The same window again: the sample joins the trend, no second alert.
    h.clock.advance(60s);
    ASSERT_EQ(h.task->attempt(), RefreshTask::Outcome::published);
    EXPECT_EQ(h.fake.log->count(Delivery::notification), 1u);
    EXPECT_EQ(h.published().at(1)["session_trend"]["sample_count"], 2);
}

TEST(RefreshSuccess, ReadingWithoutAccountKeyGetsNoTrendsSampleOrAlerts) {
    TempDir dir;
    Harness h(
        std::string(kCodex),
        [](size_t) {
            // 99 is well above the 85 that alerts in the test before, so the absence of a
            // notification here comes from the missing key and not from a low value.
            UsageSnapshot s = reading(kCodex, std::nullopt, 99);
            s.session_trend = Trend{};  // whatever the provider put there is replaced
            return ReadResult(s);
        },
        UsageRigOptions{.data_dir = dir.path()});
    ASSERT_EQ(h.task->attempt(), RefreshTask::Outcome::published);
    const auto published = h.published().at(0);
    EXPECT_TRUE(published["session_trend"].is_null());
    EXPECT_TRUE(published["weekly_trend"].is_null());
    EXPECT_EQ(h.fake.log->count(Delivery::notification), 0u);
    // An empty directory means that no history file was created for a reading that cannot be tied
    // to an account.
    EXPECT_EQ(test::list_dir(dir.path()), "");
    EXPECT_FALSE(h.task->provider_state().last_good);
}

TEST(RefreshFailure, LastGoodOfTheSameAccountIsRepublishedAfterATransientFailure) {
    const Account account = keyed_account(kClaude, "uuid");
    Harness h(std::string(kClaude), [&](size_t i) {
        if (i == 0) {
            return ReadResult(reading(kClaude, account, 40));
        }
        return ReadResult(ProviderError::http(503));
    });
    // The failing attempt names the same account as the earlier success, which is what lets the
    // task show that account's last good values.
    h.reader->failure_account = account;
    ASSERT_EQ(h.task->attempt(), RefreshTask::Outcome::published);
    // The good reading is 599 s old when the failure comes. The published snapshot keeps its
    // status, percentage and original fetched_at, and only the message tells of the failure. The
    // wait is 60 s because the success left the back-off at its start value.
    h.clock.advance(599s);
    ASSERT_EQ(h.task->attempt(), RefreshTask::Outcome::published);
    const auto failed = h.published().at(1);
    EXPECT_EQ(failed["status"], "ok");
    EXPECT_EQ(failed["message"], "Usage endpoint returned HTTP 503. Next try in 60s.");
    EXPECT_EQ(failed["session"]["pct"], 40);
    EXPECT_EQ(failed["fetched_at"], "2025-06-03T12:00:00Z");
}

TEST(RefreshFailure, AFailureWithoutAccountPublishesAnEmptySnapshot) {
    Harness h(std::string(kCodex), [](size_t i) {
        if (i == 0) {
            return ReadResult(reading(kCodex, keyed_account(kCodex, "a@b.c"), 40));
        }
        return ReadResult(ProviderError::of(ProviderErrorKind::NotInstalled));
    });
    // The first reading has a keyed account and so sets last_good. The failure then names no
    // account: its snapshot carries neither values nor account, and last_good is empty afterwards.
    // The message also has no "Next try" ending, unlike those of transient failures.
    h.run(2);
    const auto failed = h.published().at(1);
    EXPECT_EQ(failed["status"], "not_installed");
    EXPECT_TRUE(failed["session"].is_null());
    EXPECT_TRUE(failed["account"].is_null());
    EXPECT_EQ(failed["message"],
              "Codex isn't installed on this computer. Install it, then refresh. Advanced: set "
              "VANTOR_CODEX_BIN to its native executable.");
    EXPECT_FALSE(h.task->provider_state().last_good);
}

TEST(RefreshFailure, AProviderExceptionFailsTheReadingNotTheTask) {
    Harness h(std::string(kCodex), [](size_t i) -> ReadResult {
        if (i == 0) {
            // The exception leaves read() in place of a result. The task has to turn it into an
            // error snapshot with the usual 60 s wait, and the second reading shows that the loop
            // went on.
            throw std::bad_alloc();
        }
        return reading(kCodex, std::nullopt, 40);
    });
    h.run(2);
    EXPECT_EQ(h.published().at(0)["status"], "error");
    EXPECT_EQ(h.published().at(0)["message"],
              "Unexpected response: the reading failed. Next try in 60s.");
    EXPECT_EQ(h.published().at(1)["status"], "ok");
}

TEST(RefreshClaude, ReadsWithTheLiveSourceAndPublishesTheNoticeInsteadOfReading) {
    Settings settings = default_settings();
    settings.claude_source = ClaudeSource::web;
    Harness h(
        std::string(kClaude), [](size_t) { return ok(kClaude); },
        UsageRigOptions{.settings = settings, .notice = kStartupNotice});
    // While the gate holds a notice, an attempt publishes that text as setup_required and leaves
    // the reader alone, yet still sets the next try 60 s ahead.
    ASSERT_EQ(h.task->attempt(), RefreshTask::Outcome::published);
    EXPECT_EQ(h.reader->calls, 0u);
    const auto notice = h.published().at(0);
    EXPECT_EQ(notice["status"], "setup_required");
    EXPECT_EQ(notice["message"], kStartupNotice);
    EXPECT_TRUE(notice["session"].is_null());
    EXPECT_EQ(seconds_since(h.start, h.task->next_due()), 60);

    h.fake.gate->set_notice(std::nullopt);
    ASSERT_EQ(h.task->attempt(), RefreshTask::Outcome::published);
    // The single entry shows that the notice attempt asked for nothing and that the source from
    // the settings reached the reader.
    EXPECT_EQ(h.reader->sources, std::vector<ClaudeSource>{ClaudeSource::web});
    EXPECT_EQ(h.published().at(1)["status"], "ok");
}

TEST(RefreshClaude, AReadingThatOverlapsAConnectionChangeIsDroppedAndRetriedAtOnce) {
    Harness h(std::string(kClaude), [](size_t) { return ok(kClaude); });
    h.reader->before_read = [&](size_t index) {
        if (index == 0) {
            // Raising the generation inside the hook changes the connection after the attempt
            // began and before its result is back, so the result belongs to the old connection.
            h.fake.gate->raise_generation();
        }
        h.clock.advance(2s);
    };
    EXPECT_EQ(h.task->attempt(), RefreshTask::Outcome::dropped);
    EXPECT_TRUE(h.fake.log->all().empty());
    // The due time equals the current time, 2 s after the start, so the retry has no wait. It
    // starts at 2, ends at 4 and puts the next one at 64. The hook then sees indexes 1 and 2 and
    // raises nothing more.
    EXPECT_EQ(seconds_since(h.start, h.task->next_due()), 2);
    EXPECT_EQ(h.run(2), (std::vector<int64_t>{2, 64}));
    EXPECT_EQ(h.published().size(), 2u);
}

// Real threads: the task runs on its own thread with the real clock and the real signal.
class RefreshThread {
  public:
    // The signal is taken by value, and the tests notify through the rig's own object. This works
    // because copies of a signal share their state.
    RefreshThread(RefreshPorts ports, std::unique_ptr<UsageReader> reader, RefreshSignal signal)
        : task_(std::move(ports), std::move(reader), std::move(signal)),
          thread_([this](std::stop_token stop) { task_.run(stop); }) {}

  private:
    // Declared before the thread because the thread starts running the task as soon as it is
    // constructed.
    RefreshTask task_;
    std::jthread thread_;  // stops and joins first
};

TEST(RefreshThreads, FirstReadingAtOnceAndAWakeReadsAgain) {
    UsageRig fake;
    auto owned = std::make_unique<ScriptedReader>(std::string(kCodex), [](size_t) { return ok(); });
    ScriptedReader* reader = owned.get();
    RefreshThread thread(fake.ports(kCodex), std::move(owned), fake.codex_signal);
    ASSERT_TRUE(fake.log->wait_for(Delivery::event, 1, 5s));
    // The next scheduled reading would be 60 s away, so a second event within 5 s can come only
    // from this wake.
    fake.codex_signal.notify();
    ASSERT_TRUE(fake.log->wait_for(Delivery::event, 2, 5s));
    EXPECT_EQ(reader->calls, 2u);
    // Two readings of one provider leave a single entry: the later snapshot replaces the earlier
    // one.
    EXPECT_EQ(fake.outlet->snapshots().latest.lock()->size(), 1u);
}

TEST(RefreshThreads, DroppedClaudeReadingIsRetriedAtOnce) {
    UsageRig fake;
    // These two promises fix the order across threads: the reading starts, the connection changes,
    // the reading returns. They are set once, for index 0 alone, since setting a promise twice
    // throws. They are declared before the thread, so they outlive it.
    std::promise<void> reading_started;
    std::promise<void> connection_changed;
    auto owned = std::make_unique<ScriptedReader>(std::string(kClaude), [&](size_t i) {
        if (i == 0) {
            reading_started.set_value();
            connection_changed.get_future().wait();
        }
        return ok(kClaude);
    });
    ScriptedReader* reader = owned.get();
    RefreshThread thread(fake.ports(kClaude), std::move(owned), fake.claude_signal);

    // A connection task changes the connection while the first reading runs.
    reading_started.get_future().wait();
    fake.gate->raise_generation();
    connection_changed.set_value();
    ASSERT_TRUE(fake.log->wait_for(Delivery::event, 1, 5s));
    EXPECT_EQ(reader->calls, 2u) << "the dropped reading was retried without a wake";
    EXPECT_EQ(fake.usage_payloads().size(), 1u);
}

TEST(RefreshThreads, TheNoticeRoadNeverAsksTheProvider) {
    UsageRig fake(UsageRigOptions{.notice = kStartupNotice});
    auto owned =
        std::make_unique<ScriptedReader>(std::string(kClaude), [](size_t) { return ok(kClaude); });
    ScriptedReader* reader = owned.get();
    RefreshThread thread(fake.ports(kClaude), std::move(owned), fake.claude_signal);
    ASSERT_TRUE(fake.log->wait_for(Delivery::event, 1, 5s));
    // This wake leads to another publication of the notice, still without asking the reader.
    fake.claude_signal.notify();
    ASSERT_TRUE(fake.log->wait_for(Delivery::event, 2, 5s));
    EXPECT_EQ(reader->calls, 0u);
    for (const auto& payload : fake.usage_payloads()) {
        EXPECT_EQ(nlohmann::json::parse(payload)["message"], kStartupNotice);
    }

    // The connection check clears the notice, raises the generation and wakes the task.
    fake.gate->change(std::nullopt);
    // Without this wake the task would sleep until its next due time, up to 60 s away, and the 5 s
    // limit below would run out.
    fake.claude_signal.notify();
    ASSERT_TRUE(fake.log->wait_for(Delivery::event, 3, 5s));
    EXPECT_EQ(reader->calls, 1u);
    EXPECT_EQ(nlohmann::json::parse(fake.usage_payloads().at(2))["status"], "ok");
}

}  // namespace
}  // namespace vantor
