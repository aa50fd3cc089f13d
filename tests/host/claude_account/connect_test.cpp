#include "host/claude_account/connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "host/app_state.h"
#include "engine/providers/claude/web_road.h"
#include "host/claude_account/sign_in_filter.h"
#include "support/fake_app.h"
#include "support/http_test_server.h"
#include "support/scripted_store.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::make_cookie;
using test::ScriptedResponse;

constexpr const char* kScopedAccount = R"({
    "uuid": "acct-1", "email_address": "person@example.com",
    "memberships": [{"organization": {"uuid": "org-1", "capabilities": ["claude_pro"]}}]})";

const std::vector<Cookie> kSession = {make_cookie("sessionKey", "sk-web"),
                                      make_cookie("lastActiveOrg", "org-1")};

// An application with a real settings directory, the fake shell (whose main thread is the
// test's), a scripted sign-in store and a loopback web host. The tasks run on real threads.
struct ConnectRig {
    explicit ConnectRig(ClaudeSource source = ClaudeSource::auto_, bool writable = true) {
        shell.add_main_window();
        Settings settings = default_settings();
        settings.claude_source = source;
        config_dir = writable ? dir.path() / "config" : dir.path() / "blocker" / "config";
        if (!writable) {
            test::write_file(dir.path() / "blocker", "a file where a directory should be");
        }
        test::FakeAppOptions o;
        o.settings = settings;
        o.config_dir = config_dir;
        o.shell = &shell;
        o.notice = kStartupNotice;
        fake = std::make_unique<test::FakeApp>(o);
        options.web_base = server.base_url();
        options.poll_interval = 20ms;
        options.time_limit = 10s;
        options.sign_out_gap = 1ms;
        server.set_default(ScriptedResponse::json(200, kScopedAccount));
    }

    // Runs a task body on a thread of its own while the test thread serves the main thread.
    void run(void (*task)(std::shared_ptr<AppHandle>, const ConnectOptions&),
             std::chrono::milliseconds limit = 10s) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            task(fake->app, options);
            done = true;
        });
        const bool finished = shell.fake_main().run_until([&] { return done.load(); }, limit);
        if (!finished) {
            ADD_FAILURE() << "task still running";
            shell.fake_main().stop();
        }
        worker.join();
        shell.fake_main().run_pending();
    }

    std::optional<std::string_view> notice() const { return current_claude_notice(*fake->app); }
    uint64_t generation() const {
        std::lock_guard lock(fake->state->connect_state->state_mutex);
        return fake->state->connect_state->state.generation;
    }
    ClaudeSource source() const { return current_claude_source(*fake->app); }
    std::optional<ClaudeSource> saved_source() const {
        auto file = read_settings_file(config_dir / "settings.json");
        if (!file) {
            return std::nullopt;
        }
        return file->settings.claude_source;
    }
    std::vector<std::string> published_messages() const {
        std::vector<std::string> out;
        for (const auto& payload : fake->usage_payloads()) {
            const auto json = nlohmann::json::parse(payload);
            out.push_back(json["message"].is_string() ? json["message"].get<std::string>() : "");
        }
        return out;
    }
    std::optional<std::string> menu_text() const {
        auto texts = fake->connect_item->texts();
        return texts.empty() ? std::nullopt : std::optional(texts.back());
    }
    std::optional<bool> disconnect_enabled() const {
        auto states = fake->disconnect_item->enabled_states();
        return states.empty() ? std::nullopt : std::optional<bool>(states.back());
    }
    bool connect_window_open() { return shell.fake_window(kConnectWindowLabel) != nullptr; }
    // The connect flow has its window up front and polls.
    bool polling() {
        auto window = shell.fake_window(kConnectWindowLabel);
        if (!window) {
            return false;
        }
        const auto calls = window->calls();
        return std::find(calls.begin(), calls.end(), "bring_to_front") != calls.end();
    }

    test::TempDir dir;
    fs::path config_dir;
    test::HttpTestServer server;
    test::StoreShell shell;
    std::unique_ptr<test::FakeApp> fake;
    ConnectOptions options;
};

const std::string kSignedIn = "Sign in again or switch account\u2026";
const std::string kNotSignedIn = "Connect Claude account\u2026";

TEST(ClaudeConnection, NoticesAreRecognisedByIdentity) {
    const std::string copy(kChangingNotice);
    EXPECT_TRUE(is_notice(kChangingNotice, kChangingNotice));
    EXPECT_FALSE(is_notice(std::string_view(copy), kChangingNotice));
    EXPECT_FALSE(is_notice(std::nullopt, kChangingNotice));
    EXPECT_FALSE(is_notice(kPauseNotice, kActivationNotice));
}

TEST(ClaudeConnection, HappyConnectSwitchesToTheWebRoad) {
    ConnectRig rig;
    rig.shell.store.set({make_cookie("sessionKey", "sk-old")});
    const uint64_t before = rig.generation();

    std::atomic<bool> done{false};
    std::thread worker([&] {
        connect_claude(rig.fake->app, rig.options);
        done = true;
    });
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return rig.polling(); }));
    // The old sign-in is gone before the window opens; the source is disconnected meanwhile.
    EXPECT_TRUE(rig.shell.store.empty());
    EXPECT_EQ(rig.shell.store.clears(), 1);
    EXPECT_EQ(rig.saved_source(), ClaudeSource::disconnected);
    const WindowOptions* window = rig.shell.options_of(kConnectWindowLabel);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->url, rig.server.base_url() + "/login");
    EXPECT_EQ(window->title, "Connect Claude \u00b7 Vantor");
    EXPECT_EQ(window->inner_size, (LogicalSize{480, 720}));
    EXPECT_EQ(window->min_inner_size, (LogicalSize{380, 520}));
    EXPECT_TRUE(window->on_new_window);
    ASSERT_TRUE(window->on_navigation);
    EXPECT_FALSE(window->on_navigation("http://claude.ai/"));
    EXPECT_TRUE(window->on_navigation("https://claude.ai/login"));
    const auto calls = rig.shell.fake_window(kConnectWindowLabel)->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "center"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "bring_to_front"), calls.end());

    // A few polls find nothing; then the sign-in completes.
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return rig.shell.store.reads() >= 4; }));
    EXPECT_EQ(rig.server.request_count(), 0u);
    rig.shell.store.set(kSession);
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return done.load(); }));
    worker.join();
    rig.shell.fake_main().run_pending();

    EXPECT_EQ(rig.source(), ClaudeSource::web);
    EXPECT_EQ(rig.saved_source(), ClaudeSource::web);
    EXPECT_EQ(rig.notice(), std::nullopt);
    EXPECT_GT(rig.generation(), before + 1);
    EXPECT_FALSE(rig.connect_window_open());
    EXPECT_EQ(rig.menu_text(), kSignedIn);
    EXPECT_EQ(rig.disconnect_enabled(), true);
    EXPECT_TRUE(rig.fake->claude_signal.take_pending());
    const auto requests = rig.server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/api/account");
    EXPECT_EQ(requests.back().header("cookie"), "sessionKey=sk-web");
    const auto messages = rig.published_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), kChangingNotice);
}

TEST(ClaudeConnection, SignInWithoutAScopedAccountNeverCompletes) {
    ConnectRig rig;
    rig.options.time_limit = 300ms;
    rig.shell.store.set(kSession);
    // The store is emptied first; the session then comes back, but the account has no key.
    rig.server.set_default(ScriptedResponse::json(
        200, R"({"uuid": "acct-1", "memberships": [{"organization": {"uuid": 5}}]})"));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        connect_claude(rig.fake->app, rig.options);
        done = true;
    });
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return rig.polling(); }));
    rig.shell.store.set(kSession);
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return done.load(); }));
    worker.join();
    rig.shell.fake_main().run_pending();

    EXPECT_GT(rig.server.request_count(), 0u);
    EXPECT_TRUE(is_notice(rig.notice(), kTimeoutNotice));
    EXPECT_EQ(rig.source(), ClaudeSource::disconnected);
    EXPECT_FALSE(rig.connect_window_open());
    EXPECT_EQ(rig.menu_text(), kNotSignedIn);
    EXPECT_EQ(rig.published_messages().back(), kTimeoutNotice);
}

TEST(ClaudeConnection, UnwritableSettingsPauseWithoutWindowOrStoreChange) {
    ConnectRig rig(ClaudeSource::auto_, /*writable=*/false);
    rig.shell.store.set(kSession);
    rig.run(&connect_claude);
    EXPECT_TRUE(is_notice(rig.notice(), kPauseNotice));
    EXPECT_EQ(rig.published_messages().back(), kPauseNotice);
    EXPECT_EQ(rig.shell.options_of(kConnectWindowLabel), nullptr);
    EXPECT_EQ(rig.shell.store.clears(), 0);
    EXPECT_FALSE(rig.shell.store.empty());
    EXPECT_EQ(rig.source(), ClaudeSource::auto_);
    EXPECT_EQ(rig.menu_text(), std::nullopt);
}

TEST(ClaudeConnection, ClosingTheWindowEndsTheFlowQuietly) {
    ConnectRig rig;
    rig.options.poll_interval = 100ms;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        connect_claude(rig.fake->app, rig.options);
        done = true;
    });
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return rig.polling(); }));
    const size_t published = rig.published_messages().size();
    ASSERT_TRUE(rig.shell.fake_window(kConnectWindowLabel)->close());
    const auto closed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return done.load(); }));
    // Ended at a poll, long before the time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, rig.options.time_limit / 3);
    worker.join();
    EXPECT_EQ(rig.notice(), std::nullopt);
    EXPECT_EQ(rig.source(), ClaudeSource::disconnected);
    EXPECT_EQ(rig.published_messages().size(), published);
    EXPECT_EQ(rig.server.request_count(), 0u);
}

TEST(ClaudeConnection, DisconnectWhileTheWindowIsOpenEndsTheConnect) {
    ConnectRig rig;
    rig.options.poll_interval = 100ms;
    std::atomic<bool> connect_done{false};
    std::thread connect([&] {
        connect_claude(rig.fake->app, rig.options);
        connect_done = true;
    });
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return rig.polling(); }));
    // A popup the sign-in opened closes with it.
    WindowOptions popup;
    popup.label = "claude-auth-99";
    ASSERT_TRUE(rig.shell.create_window(popup));

    rig.run(&disconnect_claude);
    const size_t marks = rig.fake->claude_code_item->marks().size();
    EXPECT_FALSE(rig.connect_window_open());
    EXPECT_EQ(rig.shell.fake_window("claude-auth-99"), nullptr);
    // The session that arrives now is never taken up: the connect flow ends at its next poll.
    rig.shell.store.set(kSession);
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return connect_done.load(); }));
    connect.join();
    EXPECT_EQ(rig.source(), ClaudeSource::disconnected);
    EXPECT_EQ(rig.saved_source(), ClaudeSource::disconnected);
    EXPECT_EQ(rig.fake->claude_code_item->marks().size(), marks);
    EXPECT_EQ(rig.notice(), std::nullopt);
    EXPECT_EQ(rig.server.request_count(), 0u);
    EXPECT_EQ(rig.menu_text(), kNotSignedIn);
    EXPECT_EQ(rig.disconnect_enabled(), true);
}

TEST(ClaudeConnection, SecondConnectBringsTheOpenWindowToTheFront) {
    ConnectRig rig;
    rig.options.poll_interval = 50ms;
    std::atomic<bool> done{false};
    std::thread first([&] {
        connect_claude(rig.fake->app, rig.options);
        done = true;
    });
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return rig.polling(); }));
    auto window = rig.shell.fake_window(kConnectWindowLabel);
    const size_t calls = window->calls().size();
    const uint64_t generation = rig.generation();
    rig.run(&connect_claude);
    const auto after = window->calls();
    ASSERT_EQ(after.size(), calls + 3);
    EXPECT_EQ(after[calls + 1], "center");
    EXPECT_EQ(after[calls + 2], "bring_to_front");
    EXPECT_EQ(rig.generation(), generation);
    ASSERT_TRUE(window->close());
    ASSERT_TRUE(rig.shell.fake_main().run_until([&] { return done.load(); }));
    first.join();
}

TEST(ClaudeConnection, CheckSavedSignInTable) {
    enum class Store { session, none, failure };
    struct Case {
        Store store;
        ClaudeSource source;
        ClaudeSource after;
        bool check_notice;
        bool signed_in;
        bool disconnect_enabled;
    };
    using S = ClaudeSource;
    const std::vector<Case> cases = {
        {Store::session, S::auto_, S::web, false, true, true},
        {Store::session, S::code, S::code, false, true, true},
        {Store::session, S::web, S::web, false, true, true},
        {Store::session, S::disconnected, S::disconnected, false, true, true},
        {Store::none, S::auto_, S::auto_, false, false, false},
        {Store::none, S::code, S::code, false, false, false},
        {Store::none, S::web, S::web, false, false, true},
        {Store::none, S::disconnected, S::disconnected, false, false, true},
        {Store::failure, S::auto_, S::auto_, true, false, false},
        {Store::failure, S::code, S::code, false, false, false},
        {Store::failure, S::web, S::web, true, false, true},
        {Store::failure, S::disconnected, S::disconnected, false, false, true},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(static_cast<int>(c.store)) + "/" +
                                 std::string(claude_source_name(c.source));
        ConnectRig rig(c.source);
        if (c.store == Store::session) {
            rig.shell.store.set(kSession);
        }
        rig.shell.store.fail_reads(c.store == Store::failure);
        rig.run(&check_saved_signin);
        EXPECT_EQ(rig.source(), c.after) << name;
        if (c.check_notice) {
            EXPECT_TRUE(is_notice(rig.notice(), kCheckNotice)) << name;
        } else {
            EXPECT_EQ(rig.notice(), std::nullopt) << name;
        }
        EXPECT_EQ(rig.menu_text(), c.signed_in ? kSignedIn : kNotSignedIn) << name;
        EXPECT_EQ(rig.disconnect_enabled(), c.disconnect_enabled) << name;
        EXPECT_GT(rig.generation(), 0u) << name;
        // The saved sign-in is only looked at, never removed.
        EXPECT_EQ(rig.shell.store.clears(), 0) << name;
        EXPECT_TRUE(rig.fake->claude_signal.take_pending()) << name;
    }
}

TEST(ClaudeConnection, StoreThatNeverClearsGivesTheRemovalNotice) {
    ConnectRig rig(ClaudeSource::web);
    rig.shell.store.set(kSession);
    rig.shell.store.set_sticky(true);
    rig.run(&disconnect_claude);
    EXPECT_EQ(rig.shell.store.clears(), 1);
    EXPECT_EQ(rig.shell.store.reads(), 20);
    EXPECT_TRUE(is_notice(rig.notice(), kRemovalNotice));
    EXPECT_EQ(rig.published_messages().back(), kRemovalNotice);
    EXPECT_EQ(rig.source(), ClaudeSource::disconnected);

    // Connect stops there too: no window opens.
    rig.run(&connect_claude);
    EXPECT_TRUE(is_notice(rig.notice(), kRemovalNotice));
    EXPECT_EQ(rig.shell.options_of(kConnectWindowLabel), nullptr);
}

TEST(ClaudeConnection, DisconnectClearsAndUseClaudeCodeKeepsTheSignIn) {
    ConnectRig rig(ClaudeSource::web);
    rig.shell.store.set(kSession);
    rig.run(&use_claude_code_login);
    EXPECT_EQ(rig.source(), ClaudeSource::code);
    EXPECT_EQ(rig.notice(), std::nullopt);
    EXPECT_EQ(rig.shell.store.clears(), 0);
    EXPECT_FALSE(rig.shell.store.empty());
    EXPECT_EQ(rig.menu_text(), kNotSignedIn);
    EXPECT_EQ(rig.disconnect_enabled(), false);
    EXPECT_EQ(rig.fake->claude_code_item->marks().back(), true);

    rig.run(&disconnect_claude);
    EXPECT_EQ(rig.source(), ClaudeSource::disconnected);
    EXPECT_EQ(rig.saved_source(), ClaudeSource::disconnected);
    EXPECT_EQ(rig.notice(), std::nullopt);
    EXPECT_TRUE(rig.shell.store.empty());
    EXPECT_EQ(rig.disconnect_enabled(), true);
    EXPECT_EQ(rig.fake->claude_code_item->marks().back(), false);
}

TEST(ClaudeConnection, StartFunctionsNeverWaitForTheConnectionLocks) {
    ConnectRig rig;
    // The main thread (this one) starts tasks while another task holds both locks.
    ClaudeConnection& connection = *rig.fake->state->connect_state;
    connection.flow_lock.acquire();
    std::unique_lock state_lock(connection.state_mutex);
    const auto started = std::chrono::steady_clock::now();
    start_disconnect_claude(rig.fake->app, rig.options);
    start_use_claude_code_login(rig.fake->app, rig.options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    state_lock.unlock();
    // The flow lock may be given back by a thread other than the one that took it.
    std::thread([&] { connection.flow_lock.release(); }).join();
    // Both tasks run to their end once the locks are free.
    ASSERT_TRUE(rig.shell.fake_main().run_until(
        [&] { return rig.fake->connect_item->texts().size() >= 2; }));
    EXPECT_EQ(rig.notice(), std::nullopt);
    // Let the last task give the flow lock back before the shell goes.
    connection.flow_lock.acquire();
    connection.flow_lock.release();
}

}  // namespace
}  // namespace vantor
