/*
 * Sends page messages through the bridge of a fake shell and checks the JSON envelope that comes
 * back, either {"ok": value} or {"err": text}. A message first passes a permission gate that looks
 * at the window label, the page's origin and the command name. Window and event commands are then
 * served by the bridge, and program commands go to the dispatcher installed by the fixture.
 * Further tests cover the reply channel itself, event delivery to subscribed pages, and the
 * main-thread queue that calls from other threads depend on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/page_origin.h"
#include "support/fake_shell.h"

namespace vantor {
namespace {

using nlohmann::json;
using test::FakeShell;

// Goes through the JSON serialiser so that quotes inside a text, as in the argument errors, are
// escaped as they are in the real envelope.
std::string err(std::string_view text) {
    return json{{"err", text}}.dump();
}

// The left edge also forms the name, so monitor(3840, ...) is "DP-3840". The work area starts 30
// below the top and is 1050 high, which fills the 1080 of the full area.
Monitor monitor(int x, int w, double scale) {
    Monitor m;
    m.name = "DP-" + std::to_string(x);
    m.scale_factor = scale;
    m.position = {x, 0};
    m.size = {w, 1080};
    m.work_area = {{x, 30}, {w, 1050}};
    return m;
}

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        main_ = shell_.add_main_window();
        // Records every call that gets past the gate, then serves two commands. Returning false
        // says the command was not served, and the bridge turns that into an error.
        shell_.set_command_dispatcher([this](Invocation& call) {
            seen_.push_back(call.command + " " + call.args.dump() + " " + call.window_label + " " +
                            call.origin);
            if (call.command == "get_settings") {
                call.reply.ok(json{{"fade", true}});
                return true;
            }
            if (call.command == "get_snapshots") {
                // ok_json takes text that is already serialised, while ok takes a JSON value.
                call.reply.ok_json("[]");
                return true;
            }
            return false;
        });
    }

    FakeShell shell_;
    std::shared_ptr<test::FakeWindow> main_;
    std::vector<std::string> seen_;
};

TEST_F(BridgeTest, ProgramCommandReachesDispatcherWithSender) {
    EXPECT_EQ(shell_.invoke("main", "get_settings", {{"k", 1}}), R"({"ok":{"fade":true}})");
    EXPECT_EQ(shell_.invoke("main", "get_snapshots"), R"({"ok":[]})");
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0], R"(get_settings {"k":1} main vantor://localhost)");
}

TEST_F(BridgeTest, GateRefusesBeforeAnyProgramCode) {
    // Two windows the gate must refuse: one showing the application's own page under another
    // label, and one showing a remote page.
    WindowDefinition signin;
    signin.label = "claude-connect";
    signin.url = page_url("/index.html");
    ASSERT_TRUE(shell_.create_window(signin));
    signin.label = "claude-auth-3";
    signin.url = "https://claude.ai/login";
    ASSERT_TRUE(shell_.create_window(signin));

    EXPECT_EQ(shell_.invoke("claude-connect", "get_snapshots"), err("Command not allowed"));
    EXPECT_EQ(shell_.invoke("claude-auth-3", "get_snapshots"), err("Command not allowed"));
    EXPECT_EQ(shell_.invoke("claude-connect", "window_outer_position"), err("Command not allowed"));
    // Being the main window is not enough: these commands are not granted to it at all, and names
    // are compared with case, so "Get_settings" is unknown.
    EXPECT_EQ(shell_.invoke("main", "emit", {{"event", "usage"}}), err("Command not allowed"));
    EXPECT_EQ(shell_.invoke("main", "window_hide"), err("Command not allowed"));
    EXPECT_EQ(shell_.invoke("main", "Get_settings"), err("Command not allowed"));

    // A remote page in window main is granted nothing either.
    main_->set_url("https://claude.ai/");
    EXPECT_EQ(shell_.invoke("main", "get_settings"), err("Command not allowed"));
    EXPECT_EQ(shell_.invoke("main", "listen", {{"event", "usage"}}), err("Command not allowed"));
    // An empty record shows that the refusals happened before the dispatcher was reached.
    EXPECT_TRUE(seen_.empty());
}

// Both commands are permitted but go unserved, once because the dispatcher returns false and once
// because no dispatcher is set.
TEST_F(BridgeTest, UnservedProgramCommandAnswersAnErrorNotAValue) {
    EXPECT_EQ(shell_.invoke("main", "drag_widget", {{"grab", {{"x", 1}, {"y", 2}}}}),
              err("Command not handled: drag_widget"));
    FakeShell bare;
    bare.add_main_window();
    EXPECT_EQ(bare.invoke("main", "show_widget"), err("Command not handled: show_widget"));
}

TEST_F(BridgeTest, MalformedMessages) {
    // The bridge is driven directly here because invoke builds its own well-formed message from a
    // command name and arguments.
    PageView view{"main", std::string(kPageOrigin), main_.get(), nullptr};
    Bridge bridge(command_permissions());
    // Reads out as soon as handle returns, so it suits messages that are answered synchronously.
    auto answer = [&](const json& message) {
        std::string out;
        bridge.handle(view, message, Reply([&](std::string e) { out = e; }));
        return out;
    };
    // A message that is no object, or has no string under "cmd", names no command that could be
    // permitted. It gets the same refusal as a forbidden one.
    EXPECT_EQ(answer(json()), err("Command not allowed"));
    EXPECT_EQ(answer(json::array({"get_settings"})), err("Command not allowed"));
    EXPECT_EQ(answer(json{{"args", json::object()}}), err("Command not allowed"));
    EXPECT_EQ(answer(json{{"cmd", 5}}), err("Command not allowed"));
    // The shape of args is examined after the permission check, so this error names the command.
    EXPECT_EQ(answer(json{{"cmd", "window_outer_size"}, {"args", json::array()}}),
              err("Invalid argument \"args\" for window_outer_size: expected an object"));
    // Absent or null args count as an empty object.
    EXPECT_EQ(answer(json{{"cmd", "window_outer_size"}}), R"({"ok":{"height":58,"width":480}})");
    EXPECT_EQ(answer(json{{"cmd", "window_outer_size"}, {"args", nullptr}}),
              R"({"ok":{"height":58,"width":480}})");
}

TEST_F(BridgeTest, AnswerFromWorkerThreadArrivesOnMainThread) {
    std::thread worker;
    shell_.set_command_dispatcher([&](Invocation& call) {
        // The invocation is passed by reference for the duration of the call, so the worker needs
        // its own copy of the reply. Returning true claims the command although its answer is
        // still to come.
        Reply reply = call.reply;
        worker = std::thread([reply] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reply.ok(json{{"late", true}});
        });
        return true;
    });
    auto envelope = shell_.invoke("main", "refresh_now");
    worker.join();
    EXPECT_EQ(envelope, R"({"ok":{"late":true}})");
}

TEST(Reply, FirstAnswerWinsAndDroppedChannelAnswersOnce) {
    std::vector<std::string> sent;
    {
        Reply reply([&](std::string e) { sent.push_back(e); });
        // Copies share one channel. The error sent through the copy uses up the answer, and the
        // later ok on the original is ignored.
        Reply copy = reply;
        copy.err("first");
        reply.ok(1);
        EXPECT_TRUE(reply.answered());
    }
    {
        Reply reply([&](std::string e) { sent.push_back(e); });
        // Leaving the scope destroys the last copy without an answer, which sends "Command was not
        // answered" so that the caller is not left waiting.
        EXPECT_FALSE(reply.answered());
    }
    {
        Reply reply([&](std::string e) { sent.push_back(e); });
        // Text that does not parse is replaced by an error, and that error counts as the single
        // answer. The valid text after it is therefore ignored.
        reply.ok_json("{not json");
        reply.ok_json(R"({"a":[1,2]})");
    }
    {
        Reply reply([&](std::string e) { sent.push_back(e); });
        reply.ok_json(R"({"a":[1,2]})");
    }
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], err("first"));
    EXPECT_EQ(sent[1], err("Command was not answered"));
    EXPECT_EQ(sent[2], err("Malformed answer"));
    EXPECT_EQ(sent[3], R"({"ok":{"a":[1,2]}})");
}

TEST_F(BridgeTest, WindowOperationsUsePhysicalAndLogicalUnits) {
    main_->set_scale(2);
    main_->set_monitors({monitor(0, 3840, 2), monitor(3840, 1920, 1)});

    // x = 3900 lies on the second monitor, which spans 3840 to 5759, so that one is reported as
    // current below. The primary is still DP-0.
    EXPECT_EQ(shell_.invoke("main", "window_set_position", {{"x", 3900}, {"y", 20}}),
              R"({"ok":null})");
    EXPECT_EQ(shell_.invoke("main", "window_outer_position"), R"({"ok":{"x":3900,"y":20}})");
    // The size is set in logical pixels and read back in physical ones.
    EXPECT_EQ(shell_.invoke("main", "window_set_size", {{"width", 301.2}, {"height", 40}}),
              R"({"ok":null})");
    // The width 301.2 goes up to 302 before scaling, and 302 × 2 = 604, where plain scaling would
    // give 602.4. The height is 40 × 2 = 80. The factor is the 2 given to set_scale, even though
    // the monitor under the window has scale 1.
    EXPECT_EQ(shell_.invoke("main", "window_outer_size"), R"({"ok":{"height":80,"width":604}})");

    auto monitors = json::parse(*shell_.invoke("main", "window_available_monitors"));
    ASSERT_EQ(monitors["ok"].size(), 2u);
    EXPECT_EQ(monitors["ok"][0],
              json::parse(R"({"name":"DP-0","scaleFactor":2.0,"position":{"x":0,"y":0},
                  "size":{"width":3840,"height":1080},
                  "workArea":{"position":{"x":0,"y":30},"size":{"width":3840,"height":1050}}})"));
    auto current = json::parse(*shell_.invoke("main", "window_current_monitor"));
    EXPECT_EQ(current["ok"]["name"], "DP-3840");
    auto primary = json::parse(*shell_.invoke("main", "window_primary_monitor"));
    EXPECT_EQ(primary["ok"]["name"], "DP-0");

    main_->set_monitors({});
    // Having no monitor is a valid answer of null or an empty list, not an error.
    EXPECT_EQ(shell_.invoke("main", "window_current_monitor"), R"({"ok":null})");
    EXPECT_EQ(shell_.invoke("main", "window_primary_monitor"), R"({"ok":null})");
    EXPECT_EQ(shell_.invoke("main", "window_available_monitors"), R"({"ok":[]})");
}

TEST_F(BridgeTest, WindowOperationArgumentsAndFailures) {
    struct Case {
        const char* command;
        json args;
        const char* text;
    };
    // Type errors and range errors have different texts. 4294967296 is 2^32, an integer too large
    // for 32 bits, so it is out of range, while 10.5 and "1" are not integers at all. A width of 0
    // is refused as well, and an empty event name is treated like a value that is not a string.
    const Case cases[] = {
        {"window_set_position",
         {{"x", 10.5}, {"y", 1}},
         "Invalid argument \"x\" for window_set_position: expected an integer"},
        {"window_set_position",
         {{"x", 1}},
         "Invalid argument \"y\" for window_set_position: missing"},
        {"window_set_position",
         {{"x", "1"}, {"y", 1}},
         "Invalid argument \"x\" for window_set_position: expected an integer"},
        {"window_set_position",
         {{"x", 1}, {"y", 4294967296LL}},
         "Invalid argument \"y\" for window_set_position: out of range"},
        {"window_set_size",
         {{"width", 0}, {"height", 10}},
         "Invalid argument \"width\" for window_set_size: out of range"},
        {"window_set_size",
         {{"width", 10}, {"height", 1e9}},
         "Invalid argument \"height\" for window_set_size: out of range"},
        {"window_set_size",
         {{"width", true}, {"height", 10}},
         "Invalid argument \"width\" for window_set_size: expected a number"},
        {"listen", json::object(), "Invalid argument \"event\" for listen: missing"},
        {"listen",
         {{"event", ""}},
         "Invalid argument \"event\" for listen: expected an event name"},
        {"unlisten",
         {{"event", 3}},
         "Invalid argument \"event\" for unlisten: expected an event name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_.invoke("main", c.command, c.args), err(c.text)) << c.command;
    }
    // Bad arguments are caught before the window is touched.
    EXPECT_EQ(main_->calls().size(), 0u);

    // An error from the window itself is passed to the page with its text unchanged.
    main_->fail_next("set_position", "Could not move widget");
    EXPECT_EQ(shell_.invoke("main", "window_set_position", {{"x", 1}, {"y", 2}}),
              err("Could not move widget"));
    ASSERT_TRUE(main_->close());
    EXPECT_EQ(shell_.invoke("main", "window_outer_position"), err("Window is closed"));
}

TEST_F(BridgeTest, EventsGoOnlyToSubscribedMainPagesOfTheOwnOrigin) {
    WindowDefinition other;
    other.label = "claude-connect";
    other.url = page_url("/index.html");
    ASSERT_TRUE(shell_.create_window(other));

    EXPECT_EQ(shell_.invoke("main", "listen", {{"event", "usage"}}), R"({"ok":null})");
    EXPECT_EQ(shell_.invoke("main", "listen", {{"event", "theme"}}), R"({"ok":null})");
    EXPECT_EQ(shell_.invoke("claude-connect", "listen", {{"event", "usage"}}),
              err("Command not allowed"));

    std::thread worker([&] { shell_.emit("usage", R"({"provider":"claude"})"); });
    // Joining before the next emit fixes the order of the events. The pending queue is run
    // afterwards to deliver them.
    worker.join();
    shell_.emit("fade", "true");
    shell_.emit("theme", R"("nixie")");
    shell_.fake_main().run_pending();

    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(shell_.delivered("main"),
              (Events{{"usage", R"({"provider":"claude"})"}, {"theme", R"("nixie")"}}));
    EXPECT_TRUE(shell_.delivered("claude-connect").empty());
    // All three events were emitted, but "fade" has no subscriber and is missing from the
    // delivered list.
    EXPECT_EQ(shell_.emitted().size(), 3u);

    EXPECT_EQ(shell_.invoke("main", "unlisten", {{"event", "usage"}}), R"({"ok":null})");
    shell_.emit("usage", "null");
    // The same page navigated away from the application's origin receives nothing.
    shell_.emit("theme", R"("cyber")");
    // Run before the navigation so that "cyber" is delivered while the page is still on the
    // application's origin. "late" is emitted after it and must not arrive.
    shell_.fake_main().run_pending();
    main_->set_url("https://claude.ai/");
    shell_.emit("theme", R"("late")");
    shell_.fake_main().run_pending();
    EXPECT_EQ(shell_.delivered("main"), (Events{{"usage", R"({"provider":"claude"})"},
                                                {"theme", R"("nixie")"},
                                                {"theme", R"("cyber")"}}));
}

TEST(FakeMainThread, CallFromWorkerWaitsForTheMainThread) {
    test::FakeMainThread main;
    std::atomic<int> value{0};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        // The worker blocks until the main thread runs this closure. value is still 0 at that
        // moment, which gives 41, and -1 would mean the call failed.
        auto result = call_on_main(main, [&] {
            EXPECT_TRUE(main.is_main_thread());
            return 41 + value.load();
        });
        value = result.value_or(-1);
        returned = true;
    });
    // Has to pump the queue before joining, as joining first would leave both threads waiting for
    // each other.
    EXPECT_TRUE(main.run_until([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(value.load(), 41);

    // A caller still waiting when the loop stops is released, and its closure never runs.
    std::atomic<bool> ran{false};
    // Starts at -1 so that a call that never returned differs from one that ran (1) or was
    // released (0).
    std::atomic<int> outcome{-1};
    std::thread late([&] { outcome = main.call([&] { ran = true; }) ? 1 : 0; });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the call is queued, so that stop() meets a caller already waiting. The deadline
    // keeps a failure from hanging the test.
    while (main.pending() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    main.stop();
    late.join();
    EXPECT_EQ(outcome.load(), 0);
    EXPECT_FALSE(ran.load());
    // After stop the queue accepts nothing more and post says so.
    EXPECT_FALSE(main.post([] {}));
}

}  // namespace
}  // namespace vantor
