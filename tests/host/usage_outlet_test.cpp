/*
 * Drives single refresh attempts through the ports made by refresh_ports and checks what reaches
 * the fake application's state and delivery log. A scripted reader stands in for the provider and
 * moves into the RefreshTask, so a test that wants to inspect it keeps a raw pointer taken before
 * the move. The three outcomes covered are a published reading, a reading dropped because the
 * connection changed meanwhile, and a notice published with no reading made.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/account.h"
#include "host/usage_outlet.h"
#include "engine/refresh.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using test::Delivery;
using test::FakeApp;
using test::FakeAppOptions;
using ReadResult = Result<UsageSnapshot, ProviderError>;

// Answers every reading with one Claude snapshot at 85 % of a keyed account.
class OneReading : public UsageReader {
  public:
    std::string_view provider() const override { return kClaude; }
    void clear_account() override {}
    std::optional<Account> account() const override { return std::nullopt; }
    ReadResult read(ClaudeSource source) override {
        sources.push_back(source);
        // Runs while the reading is in progress, letting a test change shared state between the
        // start of an attempt and its result.
        if (during_read) {
            during_read();
        }
        UsageSnapshot s = empty_snapshot(kClaude);
        Account a;
        a.label = "j…@example.com";
        a.source = "test";
        a.scope_verified = true;
        a.key = account_key(kClaude, "uuid", "org");
        s.account = a;
        // The 85 here is the figure the first test follows into the notification, the event's
        // session.pct and the tooltip. No long window is filled in, which the tooltip shows as
        // "--".
        s.session = Meter{85, std::nullopt, true, 300};
        return s;
    }
    std::vector<ClaudeSource> sources;
    std::function<void()> during_read;
};

// A reading through the application's ports reaches every part of the application: the state's
// list, the "usage" event, the tray tooltip and the notifier, with the live Claude source.
TEST(UsageOutlet, AReadingThroughTheApplicationsPortsReachesItsServices) {
    test::TempDir dir;
    Settings settings = default_settings();
    // The reader must be asked for this source, which proves that the port takes it from the
    // application's settings.
    settings.claude_source = ClaudeSource::code;
    FakeApp fake(FakeAppOptions{.settings = settings, .data_dir = dir.path()});
    auto owned = std::make_unique<OneReading>();
    // Stays valid as long as the task does, because the task owns the reader after the move.
    OneReading* reader = owned.get();
    RefreshTask task(refresh_ports(fake.app, kClaude), std::move(owned), fake.claude_signal);
    ASSERT_EQ(task.attempt(), RefreshTask::Outcome::published);

    EXPECT_EQ(reader->sources, std::vector<ClaudeSource>{ClaudeSource::code});
    const auto log = fake.log->all();
    // The log keeps delivery order across all services: notification first, then the event, then
    // the tooltip.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, Delivery::notification);
    EXPECT_EQ(log[0].first, "claude \u00b7 Short window at 85%");
    EXPECT_EQ(log[1].kind, Delivery::event);
    EXPECT_EQ(log[1].first, "usage");
    EXPECT_EQ(nlohmann::json::parse(log[1].second)["session"]["pct"], 85);
    EXPECT_EQ(log[2].kind, Delivery::tooltip);
    EXPECT_EQ(log[2].first, "Vantor\nclaude \u00b7 short 85% \u00b7 long --");
    auto list = fake.state->snapshots.latest.copy();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].provider, "claude");
}

TEST(UsageOutlet, AChangeOfTheStatesClaudeConnectionDropsTheReading) {
    FakeApp fake;
    auto owned = std::make_unique<OneReading>();
    // Raising the generation in mid-read makes the finished reading belong to an earlier
    // connection. The attempt then reports dropped, delivers nothing and leaves the stored list
    // empty.
    owned->during_read = [&] {
        std::lock_guard lock(fake.state->connect_state->state_mutex);
        ++fake.state->connect_state->state.generation;
    };
    RefreshTask task(refresh_ports(fake.app, kClaude), std::move(owned), fake.claude_signal);
    EXPECT_EQ(task.attempt(), RefreshTask::Outcome::dropped);
    EXPECT_TRUE(fake.log->all().empty());
    EXPECT_TRUE(fake.state->snapshots.latest.lock()->empty());
}

TEST(UsageOutlet, TheStatesNoticeIsPublishedInsteadOfAReading) {
    FakeApp fake(FakeAppOptions{.notice = kStartupNotice});
    auto owned = std::make_unique<OneReading>();
    OneReading* reader = owned.get();
    RefreshTask task(refresh_ports(fake.app, kClaude), std::move(owned), fake.claude_signal);
    ASSERT_EQ(task.attempt(), RefreshTask::Outcome::published);
    // The outcome is published although the reader was never called. The one usage payload carries
    // the notice as its message.
    EXPECT_TRUE(reader->sources.empty());
    const auto payloads = fake.usage_payloads();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(payloads[0])["message"], kStartupNotice);
}

}  // namespace
}  // namespace vantor
