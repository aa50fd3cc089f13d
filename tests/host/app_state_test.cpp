#include "host/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::FakeApp;
using test::FakeAppOptions;
using test::TempDir;

TEST(RefreshSignal, HoldsOnePendingWakeAndCollapsesSeveral) {
    RefreshSignal signal;
    EXPECT_FALSE(signal.take_pending()) << "a new signal holds no wake";
    const RefreshSignal copy = signal;
    copy.notify();
    copy.notify();
    signal.notify();
    EXPECT_TRUE(signal.wait_for(10s)) << "the pending wake ends the wait at once";
    EXPECT_FALSE(signal.wait_for(1ms)) << "three notifications woke it once";
    EXPECT_TRUE(copy.same_as(signal));
    EXPECT_FALSE(RefreshSignal().same_as(signal));
}

TEST(RefreshSignal, WakesAWaitingThreadAndEndsOnStop) {
    RefreshSignal signal;
    auto woken = std::async(std::launch::async, [&] { return signal.wait_for(30s); });
    std::this_thread::sleep_for(20ms);
    signal.notify();
    ASSERT_EQ(woken.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(woken.get());
    EXPECT_FALSE(signal.take_pending()) << "the waiter consumed the wake";

    std::stop_source stop;
    auto stopped =
        std::async(std::launch::async, [&] { return signal.wait_for(30s, stop.get_token()); });
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(stopped.get());
}

TEST(AppState, BuiltAsSetupBuildsIt) {
    FakeApp fake(FakeAppOptions{.notice = kStartupNotice});
    AppState& state = fake.app->state();
    ASSERT_EQ(state.refresh_signals.size(), 2u);
    EXPECT_TRUE(state.refresh_signals[0].same_as(fake.claude_signal));
    EXPECT_TRUE(state.refresh_signals[1].same_as(fake.codex_signal));
    EXPECT_TRUE(state.claude_refresh.same_as(fake.claude_signal));
    EXPECT_TRUE(state.snapshots.latest.lock()->empty());
    EXPECT_EQ(current_claude_notice(*fake.app), kStartupNotice);
    EXPECT_EQ(state.connect_state->state.generation, 0u);
    EXPECT_EQ(current_claude_source(*fake.app), ClaudeSource::auto_);

    // Registration happens once; a second one leaves the first in place.
    EXPECT_FALSE(fake.app->manage(make_app_state(default_settings(), {}, {})));
    EXPECT_EQ(fake.app->find_state(), fake.state);
}

TEST(AppState, LookupWithoutRegisteredStateStops) {
    AppHandle app(AppServices{});
    EXPECT_EQ(app.find_state(), nullptr);
    EXPECT_DEATH((void)app.state(), "AppState");
}

TEST(SetClaudeSource, SavesBeforeChangingAndSetsTheMark) {
    TempDir dir;
    FakeApp fake(FakeAppOptions{.config_dir = dir.path()});
    const auto path = *settings_path(*fake.app);
    EXPECT_EQ(path, dir / "settings.json");

    // The current value: nothing is written, the mark still follows the setting.
    ASSERT_TRUE(set_claude_source(*fake.app, ClaudeSource::auto_));
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_TRUE(set_claude_source(*fake.app, ClaudeSource::web));
    EXPECT_EQ(load_settings(path)->claude_source, ClaudeSource::web);
    EXPECT_EQ(current_claude_source(*fake.app), ClaudeSource::web);
    ASSERT_TRUE(set_claude_source(*fake.app, ClaudeSource::code));
    ASSERT_TRUE(set_claude_source(*fake.app, ClaudeSource::disconnected));
    EXPECT_EQ(fake.claude_code_item->marks(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(load_settings(path)->claude_source, ClaudeSource::disconnected);
}

TEST(SetClaudeSource, FailedSaveChangesNothing) {
    TempDir dir;
    test::write_file(dir / "config", "a file where the directory should be");
    FakeApp fake(FakeAppOptions{.config_dir = dir / "config"});
    EXPECT_FALSE(set_claude_source(*fake.app, ClaudeSource::web));
    EXPECT_EQ(current_claude_source(*fake.app), ClaudeSource::auto_);
    EXPECT_TRUE(fake.claude_code_item->marks().empty());
    EXPECT_EQ(test::read_file(dir / "config"), "a file where the directory should be");

    // Without a configuration directory the change fails the same way.
    FakeApp no_dir;
    EXPECT_FALSE(set_claude_source(*no_dir.app, ClaudeSource::code));
    EXPECT_EQ(current_claude_source(*no_dir.app), ClaudeSource::auto_);
    EXPECT_TRUE(no_dir.claude_code_item->marks().empty());
}

}  // namespace
}  // namespace vantor
