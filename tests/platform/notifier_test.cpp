/*
 * Drives the libnotify notifier against a fake notification daemon on a private session bus. The
 * daemon writes to a file: first a ready line with the bus address, then one JSON line per
 * notification, and the tests poll that file for what arrived. The service has to be constructed
 * before the notifier, because its constructor puts the private address into this process's
 * environment. One test follows usage alerts to their final texts, the other checks that a daemon
 * holding back its answers does not block the caller.
 */
#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/alerts.h"
#include "engine/publish.h"
#include "engine/process.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that does not exist yet gives an empty list, which lets wait_lines poll before the daemon
// has created it.
std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Waits until the file has at least `n` lines.
std::vector<std::string> wait_lines(const fs::path& path, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        auto lines = lines_of(path);
        // The file is read before the clock is checked, so there is at least one read. After the
        // deadline the list may be shorter than n, so callers check its size.
        if (lines.size() >= n || std::chrono::steady_clock::now() > deadline) {
            return lines;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// The stand-in notification service on a private session bus of its own; this process talks
// to that bus from then on.
class PrivateNotificationService {
  public:
    // A failed start or a missing ready line leaves address_ empty and the environment untouched,
    // and ready() then reports false. Tests assert it before going on.
    explicit PrivateNotificationService(const fs::path& out, bool silent = false) : out_(out) {
        Command command;
        command.program = "/usr/bin/dbus-run-session";
        command.args = {"--", std::string(VANTOR_BINARY_DIR) + "/tests/fake_notification_daemon",
                        out.string()};
        if (silent) {
            command.args.push_back("--silent");
        }
        auto started = Child::start(command);
        if (!started) {
            return;
        }
        child_.emplace(std::move(started).value());
        const auto lines = wait_lines(out, 1);
        if (!lines.empty() && lines[0].starts_with("ready ")) {
            // Drops the six characters of "ready ", so "ready abc" gives "abc".
            address_ = lines[0].substr(6);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        }
    }
    bool ready() const { return !address_.empty(); }
    // A silent service answers from now on.
    void release() const { std::ofstream(out_.string() + ".release").put('x'); }
    // The notifications received, as {"title","body"} objects.
    std::vector<nlohmann::json> received(size_t n) const {
        std::vector<nlohmann::json> out;
        const auto lines = wait_lines(out_, n + 1);
        for (size_t i = 1; i < lines.size(); ++i) {
            out.push_back(nlohmann::json::parse(lines[i]));
        }
        return out;
    }

  private:
    fs::path out_;
    std::optional<Child> child_;  // killed with its bus when dropped
    std::string address_;
};

TEST(LibnotifyNotifier, TheServiceReceivesTheExactAlertTexts) {
    test::TempDir dir;
    PrivateNotificationService service(dir / "received.jsonl");
    ASSERT_TRUE(service.ready());
    ::setenv("TZ", "UTC0", 1);
    // The engine's outlet, forwarding its notifications to the libnotify notifier.
    class NotifyingOutlet : public UsageOutlet {
      public:
        SnapshotList& snapshots() override { return list; }
        void send_usage_event(std::string) override {}
        bool has_tooltip() const override { return false; }
        void set_tooltip(std::string) override {}
        void notify(std::string title, std::string body) override {
            (void)notifier->show(std::move(title), std::move(body));
        }
        // Made when the outlet is constructed, which is after the service has set the bus address.
        std::shared_ptr<Notifier> notifier = make_libnotify_notifier("Vantor");
        SnapshotList list;
    } outlet;

    UsageSnapshot s = empty_snapshot(kCodex);
    // 96.4 appears as 96% in the title. With TZ set to UTC, 15:05Z on 3 June 2025 reads as Tue
    // 3:05 PM.
    s.session = Meter{96.4, parse_rfc3339("2025-06-03T15:05:00Z"), true, 300};
    // No reset time, hence the empty body expected for the second alert.
    s.weekly = Meter{81, std::nullopt, true, 10080};
    AlertMemoryMap memory;
    send_limit_alerts(evaluate_limit_alerts(memory, "k", s), kCodex, default_settings(), outlet);
    const auto received = service.received(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]["title"], "codex \u00b7 Short window at 96%");
    EXPECT_EQ(received[0]["body"], "Resets Tue 3:05 PM");
    EXPECT_EQ(received[1]["title"], "codex \u00b7 Long window at 81%");
    EXPECT_EQ(received[1]["body"], "");
}

TEST(LibnotifyNotifier, AServiceThatNeverAnswersDoesNotHoldTheCaller) {
    test::TempDir dir;
    PrivateNotificationService service(dir / "received.jsonl", /*silent=*/true);
    ASSERT_TRUE(service.ready());
    const auto notifier = make_libnotify_notifier("Vantor");
    // The calls return although the service holds every answer (a caller held until the
    // service answered would still be waiting here: nothing answers before release()).
    auto calls = std::async(std::launch::async, [&] {
        // The second call is made only if the first returned true, so a true result means both
        // were accepted.
        return notifier->show("first", "1") && notifier->show("second", "2");
    });
    // Checked before get(), which would otherwise wait without a limit.
    ASSERT_EQ(calls.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(calls.get());
    const auto received = service.received(1);
    ASSERT_GE(received.size(), 1u);
    EXPECT_EQ(received[0]["title"], "first");
    EXPECT_TRUE(notifier->show("third", "3")) << "still accepted while the first waits";
    service.release();
    // Three are first, second and third: nothing accepted during the silence was lost.
    EXPECT_GE(service.received(3).size(), 3u) << "the queue moves on once the service answers";
}

}  // namespace
}  // namespace vantor
