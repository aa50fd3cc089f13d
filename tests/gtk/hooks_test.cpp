/*
 * Exercises window behaviour that needs a live page: pop-ups requested by script, focus events and
 * timers in a hidden window. Each test starts with a fresh shell whose main page is ready, acts
 * through the shell or through script in the page, and reads the outcome back as JSON. Effects
 * that arrive through the main loop are polled for instead of checked at once.
 */
#include "harness.h"
#include "platform/page_origin.h"

namespace vantor::test {
namespace {

using nlohmann::json;

TEST_F(ShellTest, NewWindowHookOpensRelatedWindowsWhereItIsInstalled) {
    std::vector<std::string> requests;
    WindowDefinition options;
    options.label = "claude-connect";
    options.url = page_url("/plain.html");
    options.visible = false;
    int opened = 0;
    options.on_new_window = [&](const NewWindowRequest& request) -> std::shared_ptr<Window> {
        // Recorded before the decision, so refused requests count too.
        requests.push_back(request.url);
        if (request.url.find("deny") != std::string::npos) {
            return nullptr;
        }
        WindowDefinition popup;
        // The counter moves after the refusal check, so the denied request uses no number and the
        // first pop-up is claude-auth-1.
        popup.label = "claude-auth-" + std::to_string(++opened);
        popup.url = "about:blank";
        popup.title = "Pop-up";
        popup.visible = false;
        // Ties the pop-up to the page that asked for it; the missing bridge checked below depends
        // on this link.
        popup.related = request.opener;
        auto created = shell().create_window(popup);
        return created ? *created : nullptr;
    };
    ASSERT_TRUE(shell().create_window(options));
    WebKitWebView* opener = shell().web_window("claude-connect")->web_view();
    ASSERT_TRUE(wait_for_page(opener, "window.plainReady"));

    EXPECT_EQ(page_call(opener, "window.open('/plain.html?deny') === null"), (json{{"ok", true}}));
    EXPECT_EQ(page_call(opener, "window.open('/plain.html?popup') !== null"), (json{{"ok", true}}));
    // Stops the test before the index below if a request is missing. The page passed a relative
    // path, and the hook is expected to receive the full address.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], page_url("/plain.html?popup"));
    auto popup = shell().web_window("claude-auth-1");
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(wait_for_page(popup->web_view(), "window.plainReady"));
    EXPECT_EQ(popup->url(), page_url("/plain.html?popup"));
    // A pop-up shares its opener's content manager, which has no bridge.
    EXPECT_EQ(page_call(popup->web_view(), "typeof window.webkit?.messageHandlers?.vantor"),
              (json{{"ok", "undefined"}}));

    // Without a hook (window main) nothing opens.
    EXPECT_EQ(page_call(main_view(), "window.open('/plain.html') === null"), (json{{"ok", true}}));
    // The three are main, claude-connect and claude-auth-1; neither refused call left a window
    // behind.
    EXPECT_EQ(shell().windows().size(), 3u);

    // A pop-up closing itself goes away.
    ASSERT_EQ(page_call(popup->web_view(), "(window.close(), true)"), (json{{"ok", true}}));
    // The close is handled by the main loop, so it has to be awaited. The local pointer still
    // holds the window object, which is why the test asks the shell for the label.
    EXPECT_TRUE(pump_until([&] { return shell().window("claude-auth-1") == nullptr; }));
}

TEST_F(ShellTest, FocusChangesReachTheSubscribedPage) {
    WebKitWebView* view = main_view();
    // Subscribes and waits for the confirmation before the window is shown, so that no focus
    // change is missed.
    ASSERT_EQ(page_call(view, "bridge.onFocusChanged(record('focus')).then(() => true)"),
              (json{{"ok", true}}));
    auto window = main_window();
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(
        pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())); }));
    // Shown without taking the focus.
    EXPECT_FALSE(gtk_window_has_toplevel_focus(window->gtk_window()));

    ASSERT_TRUE(window->bring_to_front());
    // Received entries are pairs of name and payload; the payload is true on gaining the focus and
    // false on losing it.
    ASSERT_TRUE(wait_for_page(view, "received.some(([n, p]) => n === 'focus' && p === true)"));

    WindowDefinition other;
    other.label = "other";
    other.url = page_url("/plain.html");
    auto created = shell().create_window(other);
    ASSERT_TRUE(created);
    ASSERT_TRUE(pump_until([&] {
        return gtk_widget_get_mapped(GTK_WIDGET(shell().web_window("other")->gtk_window()));
    }));
    // Moving the focus to a second window is what makes the first one report false.
    ASSERT_TRUE((*created)->bring_to_front());
    EXPECT_TRUE(wait_for_page(view, "received.some(([n, p]) => n === 'focus' && p === false)"));
}

TEST_F(ShellTest, HiddenPageKeepsItsTimersAtFullRate) {
    WebKitWebView* view = main_view();
    // The test means nothing unless the window is hidden, so that is checked first.
    ASSERT_FALSE(*main_window()->is_visible());
    // Throttled, a hidden page's 20 ms interval would fire about once a second.
    auto ticks = page_call(view, R"(new Promise((resolve) => {
        let n = 0;
        const id = setInterval(() => n++, 20);
        setTimeout(() => { clearInterval(id); resolve(n); }, 2000);
    }))");
    ASSERT_TRUE(ticks.contains("ok")) << ticks;
    // At full rate about 2000 / 20 = 100 ticks fit, and throttled about 2. A bound of 20 tells
    // them apart and leaves room for a slow machine.
    EXPECT_GT(ticks["ok"].get<int>(), 20) << ticks;
    // The page still reports itself as hidden, so the full rate does not come from it being
    // treated as visible.
    EXPECT_EQ(page_call(view, "document.visibilityState"), (json{{"ok", "hidden"}}));
}

}  // namespace
}  // namespace vantor::test
