/*
 * Checks how a meter is worded in the tray tooltip and what publish_snapshot does with a snapshot:
 * it updates the shared list of latest snapshots, sends a usage event and rewrites the tooltip
 * from that list. UsageRig supplies an outlet whose deliveries land in a log in order, so the
 * tests read back both texts and sequence. The last test uses an outlet of its own, which holds up
 * one delivery to make two publishing threads overlap.
 */
#include "engine/publish.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iomanip>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/snapshot_json.h"
#include "support/usage_rig.h"

namespace vantor {
namespace {

using test::Delivery;
using test::UsageRig;
using test::UsageRigOptions;
using namespace std::chrono_literals;

Meter meter(double pct, bool active = true) {
    Meter m;
    m.pct = pct;
    m.active = active;
    return m;
}

// A missing meter and an inactive one read differently, and inactivity hides the number: 50
// becomes "idle".
TEST(Tooltip, MeterTexts) {
    EXPECT_EQ(tooltip_meter_text(std::nullopt), "--");
    EXPECT_EQ(tooltip_meter_text(meter(50, false)), "idle");
    EXPECT_EQ(tooltip_meter_text(meter(std::nan(""))), "NaN%");
}

// The pills' number is `${Math.floor(pct + 0.5)}%`; each expected text here is what the page
// prints for the same double.
TEST(Tooltip, PercentRoundsAsThePillsDo) {
    struct Case {
        double pct;
        const char* text;
    };
    // floor(pct + 0.5) differs from the usual rounding calls: 2.5 gives 3 where round-half-to-even
    // gives 2, and -0.5 gives 0 where std::round gives -1. At 4503599627370497 doubles are 1
    // apart, so adding 0.5 is a tie that goes to the even neighbour, ending in 498. From 1e21 on
    // the text switches to exponent form, as JavaScript numbers do.
    const Case cases[] = {
        {0, "0%"},
        {12.4, "12%"},
        {42.4, "42%"},
        {42.5, "43%"},
        {42.49999999999999, "42%"},
        {0.5, "1%"},
        {1.5, "2%"},
        {2.5, "3%"},
        {14.5, "15%"},
        {99.5, "100%"},
        {99.49999999999999, "99%"},
        {99.6, "100%"},
        {100.5, "101%"},
        {0.1 + 0.2 + 42.2, "43%"},             // 42.5 reached through inexact sums
        {0.49999999999999994, "1%"},           // the sum rounds up to 1.0, as in the page
        {28.499999999999996, "28%"},
        {4503599627370497.0, "4503599627370498%"},
        {-0.5, "0%"},
        {-0.4, "0%"},
        {-0.6, "-1%"},
        {9.5e20, "950000000000000000000%"},
        {1e21, "1e+21%"},
        {1.5e22, "1.5e+22%"},
    };
    for (const Case& c : cases) {
        // Seventeen digits tell neighbouring doubles apart, so a failure at 42.49999999999999 is
        // not printed as 42.5.
        EXPECT_EQ(tooltip_meter_text(meter(c.pct)), c.text) << std::setprecision(17) << c.pct;
    }
}

// Codex is published first yet ends up second, so the list order does not follow the order of
// publishing.
TEST(Publish, KeepsOneEntryPerProviderInOrderAndRewritesTheTooltip) {
    UsageRig fake;
    UsageSnapshot codex = empty_snapshot(kCodex);
    codex.session = meter(40, false);
    codex.weekly = meter(12.4);
    publish_snapshot(*fake.outlet, codex);

    UsageSnapshot claude = empty_snapshot(kClaude);
    claude.status = UsageStatus::error;
    claude.message = "Network error: down Next try in 60s.";
    claude.session = meter(71.5);
    publish_snapshot(*fake.outlet, claude);
    {
        // The inner scope gives the lock back before the publish further down, which changes this
        // same list.
        auto list = fake.outlet->snapshots().latest.lock();
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ((*list)[0], claude);
        EXPECT_EQ((*list)[1], codex);
    }
    const auto tooltips = fake.log->of(Delivery::tooltip);
    ASSERT_EQ(tooltips.size(), 2u);
    EXPECT_EQ(tooltips[0].first, "Vantor\ncodex \u00b7 short idle \u00b7 long 12%");
    // The message gets a line of its own below its provider, and 71.5 reads as 72%.
    EXPECT_EQ(tooltips[1].first,
              "Vantor\n"
              "claude \u00b7 short 72% \u00b7 long --\n"
              "Network error: down Next try in 60s.\n"
              "codex \u00b7 short idle \u00b7 long 12%");

    // Republishing replaces the entry in place.
    UsageSnapshot again = empty_snapshot(kCodex);
    // The size stays 2 and the old meters are gone: the new snapshot replaces the entry and is not
    // merged into it.
    publish_snapshot(*fake.outlet, again);
    auto list = fake.outlet->snapshots().latest.lock();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].provider, "claude");
    EXPECT_EQ((*list)[1], again);
}

TEST(Publish, TheTooltipAtFortyTwoAndAHalfPercentReadsLikeThePill) {
    UsageRig fake;
    UsageSnapshot claude = empty_snapshot(kClaude);
    claude.session = meter(42.5);
    claude.weekly = meter(99.5);
    publish_snapshot(*fake.outlet, claude);
    const auto tooltips = fake.log->of(Delivery::tooltip);
    ASSERT_EQ(tooltips.size(), 1u);
    // There is no line for a provider that has not published yet.
    EXPECT_EQ(tooltips[0].first, "Vantor\nclaude \u00b7 short 43% \u00b7 long 100%");
}

TEST(Publish, SendsTheSnapshotAsTheUsageEventBeforeTheTooltip) {
    UsageRig fake;
    UsageSnapshot s = empty_snapshot(kClaude);
    // NaN has no JSON number form, yet the snapshot must still serialize and be sent.
    s.session = meter(std::nan(""));
    publish_snapshot(*fake.outlet, s);
    const auto all = fake.log->all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, Delivery::event);
    EXPECT_EQ(all[0].first, "usage");
    std::string expected;
    ASSERT_TRUE(serialize_snapshot(s, expected));
    EXPECT_EQ(all[0].second, expected);
    EXPECT_EQ(all[1].kind, Delivery::tooltip);
}

TEST(Publish, FailedDeliveriesLoseNothingElse) {
    // Without a tray no tooltip is logged, so the empty log checked at the end speaks for the
    // events alone.
    UsageRig fake(UsageRigOptions{.with_tray = false});
    fake.outlet->fail_events = true;
    UsageSnapshot s = empty_snapshot(kCodex);
    publish_snapshot(*fake.outlet, s);
    // A snapshot that cannot be written as JSON still joins the list; no event is sent.
    fake.outlet->fail_events = false;
    UsageSnapshot bad = empty_snapshot(kClaude);
    // The byte 0xFF never occurs in valid UTF-8, which is what makes the JSON text impossible to
    // write. Events work again by now, so a missing event cannot be put down to the outlet.
    bad.message = "\xff";
    publish_snapshot(*fake.outlet, bad);
    EXPECT_TRUE(fake.log->all().empty());
    EXPECT_EQ(fake.outlet->snapshots().latest.lock()->size(), 2u);
}

// An outlet whose first tooltip delivery is held until the test lets it go (or `hold` passes,
// when the second publisher is rightly kept waiting behind it).
class HeldTray : public test::RecordingOutlet {
  public:
    // The base is initialized before the member, so it copies the pointer before log_ moves from
    // it.
    explicit HeldTray(std::shared_ptr<test::DeliveryLog> log)
        : RecordingOutlet(log), log_(std::move(log)) {}
    // Events are dropped, leaving only tooltips in the log.
    void send_usage_event(std::string) override {}
    void set_tooltip(std::string text) override {
        std::unique_lock lock(mutex_);
        if (calls_++ == 0) {
            entered_ = true;
            cv_.notify_all();
            // Waiting frees mutex_, so a second call can get in and overtake this one. The time
            // limit matters when publishers take turns: the second then cannot return, release()
            // is not reached, and only the timeout lets the first go on.
            cv_.wait_for(lock, 300ms, [&] { return released_; });
        }
        lock.unlock();
        // Logged after the hold, so the log shows the order in which texts reach the tray, not the
        // order of the calls.
        log_->add({Delivery::tooltip, std::move(text), {}});
    }
    void wait_entered() {
        std::unique_lock lock(mutex_);
        // The flag covers the case where the publisher got there first and its notification is
        // already past.
        cv_.wait(lock, [&] { return entered_; });
    }
    void release() {
        {
            // Setting the flag under the mutex keeps the change from slipping between the waiter's
            // check and its sleep, which would lose the wake-up.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::shared_ptr<test::DeliveryLog> log_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int calls_ = 0;
    bool entered_ = false;
    bool released_ = false;
};

TEST(Publish, TheLastTooltipShowsBothProvidersWhenTwoTasksPublishAtOnce) {
    auto log = std::make_shared<test::DeliveryLog>();
    auto tray = std::make_shared<HeldTray>(log);
    UsageOutlet& app = *tray;

    // The Codex task's tooltip is on its way to the tray when the Claude task publishes.
    std::thread codex([&] { publish_snapshot(app, empty_snapshot(kCodex)); });
    // Without this the Claude publish could run first and the two would not overlap as intended.
    tray->wait_entered();
    publish_snapshot(app, empty_snapshot(kClaude));
    tray->release();
    // Joining before the log is read ensures that the held tooltip has been recorded.
    codex.join();

    const auto tooltips = log->of(Delivery::tooltip);
    ASSERT_EQ(tooltips.size(), 2u);
    // Had the second text overtaken the first, the last one logged would be the older text with
    // Codex alone.
    EXPECT_EQ(tooltips.back().first,
              "Vantor\n"
              "claude \u00b7 short -- \u00b7 long --\n"
              "codex \u00b7 short -- \u00b7 long --")
        << "an older text overwrote the newer one";
}

}  // namespace
}  // namespace vantor
