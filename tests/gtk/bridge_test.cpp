/*
 * Sends commands and events between real pages and the shell, with a dispatcher that records what
 * reaches it. A page's call passes the shell's permission check, then the dispatcher, and the
 * reply settles the promise that page_call awaits. Events go the other way, from emit to the pages
 * that listen. Absence is shown by order: a marker event is sent last, and once it has arrived,
 * anything sent earlier would be in the page's list too.
 */
#include <atomic>
#include <mutex>
#include <thread>

#include "harness.h"

namespace vantor::test {
namespace {

using nlohmann::json;

// Commands show the three outcomes of a dispatcher: answered later, answered at once with an
// error, or declined.
class BridgeEndToEnd : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        shell().set_command_dispatcher([this](Invocation& call) {
            // One text per call: command, arguments, window label, origin and thread, so a single
            // comparison covers them all.
            calls_.push_back(call.command + " " + call.args.dump() + " " + call.window_label + " " +
                             call.origin +
                             (shell().main_thread().is_main_thread() ? " main" : " worker"));
            if (call.command == "get_settings") {
                // Answered later, from another thread.
                Reply reply = call.reply;
                // The thread takes its own copy of the reply, because the call is only borrowed
                // for the duration of the dispatcher.
                workers_.emplace_back([reply] {
                    std::this_thread::sleep_for(30ms);
                    reply.ok(json{{"wording", "plain"}, {"fade", true}});
                });
                // True means the call has been taken on, even though the answer is still to come.
                return true;
            }
            if (call.command == "show_context_menu") {
                call.reply.err("Could not show the menu");
                return true;
            }
            // False leaves the answer to the shell, which rejects the page's promise with "Command
            // not handled".
            return false;
        });
    }
    void TearDown() override {
        // Joined before the base class destroys the shell, so no worker answers after that.
        // Destroying a thread that is still joinable would also end the process.
        for (auto& w : workers_) {
            w.join();
        }
        ShellTest::TearDown();
    }

    std::vector<std::string> calls_;
    std::vector<std::thread> workers_;
};

TEST_F(BridgeEndToEnd, CommandRoundTripThroughTheBridgeModule) {
    WebKitWebView* view = main_view();
    EXPECT_EQ(page_call(view, "bridge.invoke('get_settings', {probe: [1, 'two']})"),
              (json{{"ok", {{"wording", "plain"}, {"fade", true}}}}));
    EXPECT_EQ(page_call(view, "bridge.invoke('show_context_menu')"),
              (json{{"err", "Could not show the menu"}}));
    // Permitted but served by nothing yet: an error, never a made-up value.
    EXPECT_EQ(page_call(view, "bridge.invoke('get_snapshots')"),
              (json{{"err", "Command not handled: get_snapshots"}}));
    EXPECT_EQ(page_call(view, "bridge.invoke('emit', {event: 'usage'})"),
              (json{{"err", "Command not allowed"}}));
    EXPECT_EQ(page_call(view, "bridge.invoke('plugin:autostart|enable')"),
              (json{{"err", "Command not allowed"}}));
    // Five calls were made but three are recorded: the two refused ones never got as far as the
    // dispatcher.
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[0], R"(get_settings {"probe":[1,"two"]} main vantor://localhost main)");
    EXPECT_EQ(calls_[1], "show_context_menu {} main vantor://localhost main");
}

TEST_F(BridgeEndToEnd, AnotherWindowIsRefusedEveryCommand) {
    auto other = open_window("claude-connect", "/index.html", "window.fixtureReady");
    ASSERT_NE(other, nullptr);
    WebKitWebView* view = other->web_view();
    // Optional chaining turns a missing handler into "undefined" instead of an exception.
    EXPECT_EQ(page_call(view, "typeof window.webkit?.messageHandlers?.vantor"),
              (json{{"ok", "undefined"}}));
    EXPECT_EQ(page_call(view, "bridge.invoke('get_settings')"),
              (json{{"err", "Command not allowed"}}));
    EXPECT_EQ(page_call(view, "bridge.outerPosition()"), (json{{"err", "Command not allowed"}}));
    EXPECT_EQ(page_call(view, "bridge.listen('usage', () => {})"),
              (json{{"err", "Command not allowed"}}));
    EXPECT_TRUE(calls_.empty());
}

TEST_F(BridgeEndToEnd, EventsReachOnlySubscribedViewsOfMain) {
    WebKitWebView* view = main_view();
    auto other = open_window("claude-connect", "/plain.html", "window.plainReady");
    ASSERT_NE(other, nullptr);

    // The unsubscribe function is parked on the window for later, and the comma expression yields
    // true because a function has no JSON form.
    ASSERT_EQ(page_call(view,
                        "bridge.listen('usage', record('usage')).then(f => "
                        "(window.stopUsage = f, true))"),
              (json{{"ok", true}}));
    ASSERT_EQ(page_call(view, "bridge.listen('marker', record('marker')).then(() => true)"),
              (json{{"ok", true}}));

    // The payload is handed over as a value: quotes, tags and line separators stay data.
    const std::string tricky = R"({"text":"</script><b>\"'\u2028`${x}","n":1.5,"list":[null]})";
    // Emitting from another thread is part of the test; joining first fixes the order against the
    // events below.
    std::thread worker([&] { shell().emit("usage", tricky); });
    worker.join();
    // Nobody listens to this event, so it must be missing from the list compared below.
    shell().emit("theme", R"("nixie")");
    shell().emit("marker", "1");
    ASSERT_TRUE(wait_for_page(view, "received.some(([n]) => n === 'marker')"));
    EXPECT_EQ(page_call(view, "received"),
              (json{{"ok", json::array({json::array({"usage", json::parse(tricky)}),
                                        json::array({"marker", 1})})}}));

    ASSERT_EQ(page_call(view, "stopUsage().then(() => true)"), (json{{"ok", true}}));
    shell().emit("usage", "null");
    shell().emit("marker", "2");
    // Two entries are there already, so the third is the first to arrive after unsubscribing; it
    // has to be the marker and not the null usage event.
    ASSERT_TRUE(wait_for_page(view, "received.length >= 3"));
    EXPECT_EQ(page_call(view, "received.slice(2)"),
              (json{{"ok", json::array({json::array({"marker", 2})})}}));

    // The other window's page would record anything that reached it.
    EXPECT_EQ(page_call(other->web_view(), "raw"), (json{{"ok", json::array()}}));
}

TEST_F(BridgeEndToEnd, ReloadedPageStartsWithoutSubscriptions) {
    WebKitWebView* view = main_view();
    ASSERT_EQ(page_call(view, "bridge.listen('usage', record('usage')).then(() => true)"),
              (json{{"ok", true}}));
    webkit_web_view_reload(view);
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
    ASSERT_TRUE(wait_for_page(view, "window.fixtureReady"));
    // Only the marker is subscribed again. A usage subscription that outlived the reload would put
    // its event ahead of the marker.
    ASSERT_EQ(page_call(view, "bridge.listen('marker', record('marker')).then(() => true)"),
              (json{{"ok", true}}));
    shell().emit("usage", "1");
    shell().emit("marker", "2");
    ASSERT_TRUE(wait_for_page(view, "received.length >= 1"));
    EXPECT_EQ(page_call(view, "received"),
              (json{{"ok", json::array({json::array({"marker", 2})})}}));
}

}  // namespace
}  // namespace vantor::test
