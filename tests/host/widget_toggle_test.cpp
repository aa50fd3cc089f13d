/*
 * Checks the one action shared by the tray icon, the hotkey and the menu item: hide the widget
 * when it is visible, otherwise show it and send a reveal event to the page. Each case builds a
 * MenuHost, whose window records the operations made on it and whose journal records the events.
 * The tests compare these two records, including the cases where a window operation fails or the
 * window is gone.
 */
#include "host/widget_toggle.h"

#include <gtest/gtest.h>

#include "host/menu_fixture.h"

namespace vantor {
namespace {

using test::MenuHost;

// Counts the reveal events in the journal; the text has to match event name and null payload
// exactly.
size_t reveals(const MenuHost& h) {
    size_t n = 0;
    for (const auto& e : h.journal()) {
        n += e.what == "event reveal-widget null" ? 1 : 0;
    }
    return n;
}

TEST(ToggleWidget, VisibleHiddenFailedQueryAndMissingWindow) {
    struct Case {
        std::string name;
        bool visible_before;
        std::string failing;  // FakeWindow operation made to fail once
        std::vector<std::string> calls;
        size_t reveals;
    };
    for (const Case& c : {
             // A failed visibility query is treated as hidden, so a visible window gets another
             // show rather than a hide. A failed show still sends the reveal event, and a failed
             // hide does not turn into a show.
             Case{"visible", true, "", {"hide"}, 0},
             Case{"hidden", false, "", {"show"}, 1},
             Case{"failed query", true, "is_visible", {"show"}, 1},
             Case{"failed show", false, "show", {"show"}, 1},
             Case{"failed hide", true, "hide", {"hide"}, 0},
         }) {
        SCOPED_TRACE(c.name);
        MenuHost h;
        if (c.visible_before) {
            ASSERT_TRUE(h.window->show());
        }
        // The show that prepares a visible window is recorded too, so only the calls from this
        // index on belong to the toggle.
        const size_t before = h.window->calls().size();
        if (!c.failing.empty()) {
            h.window->fail_next(c.failing, "refused");
        }
        toggle_widget(h.host);
        std::vector<std::string> calls(h.window->calls().begin() + static_cast<long>(before),
                                       h.window->calls().end());
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(reveals(h), c.reveals);
        EXPECT_EQ(h.window->focus_count(), 0) << "showing takes no focus";
    }

    MenuHost closed;
    ASSERT_TRUE(closed.window->close());
    toggle_widget(closed.host);
    on_menu_event(closed.host, "toggle");
    // Neither the direct call nor the menu event adds an operation or an event once the window is
    // closed.
    EXPECT_EQ(closed.window->calls(), std::vector<std::string>{"close"});
    EXPECT_TRUE(closed.journal().empty());

    MenuHost no_shell;
    // A host without a shell has no window to look up; the toggle has to return without sending
    // anything.
    no_shell.host.shell = nullptr;
    toggle_widget(no_shell.host);
    EXPECT_TRUE(no_shell.journal().empty());
}

TEST(ToggleWidget, TrayEventsToggleOnlyOnALeftRelease) {
    using Kind = TrayEvent::Kind;
    struct Case {
        TrayEvent event;
        bool toggles;
    };
    for (const Case& c : {
             // Only the release counts, so one full click toggles once and not twice. The icon id
             // plays no part: \"other\" toggles as well.
             Case{{Kind::click, "main", MouseButton::left, ButtonState::up}, true},
             Case{{Kind::click, "other", MouseButton::left, ButtonState::up}, true},
             Case{{Kind::click, "main", MouseButton::left, ButtonState::down}, false},
             Case{{Kind::click, "main", MouseButton::right, ButtonState::up}, false},
             Case{{Kind::click, "main", MouseButton::middle, ButtonState::up}, false},
             Case{{Kind::double_click, "main", MouseButton::left, ButtonState::up}, false},
             Case{{Kind::enter, "main", MouseButton::left, ButtonState::up}, false},
             Case{{Kind::move, "main", MouseButton::left, ButtonState::up}, false},
             Case{{Kind::leave, "main", MouseButton::left, ButtonState::up}, false},
         }) {
        // A new host for each case, with its window hidden, so one toggle leaves exactly one
        // recorded call.
        MenuHost h;
        on_tray_icon_event(h.host, c.event);
        EXPECT_EQ(h.window->calls().size(), c.toggles ? 1u : 0u)
            << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button) << " "
            << static_cast<int>(c.event.state);
    }
}

TEST(ToggleWidget, HotkeyPressesToggleAndReleasesDoNothing) {
    MenuHost h;
    const Shortcut chord{kModControl | kModAlt, "M"};
    const Shortcut other{kModShift, "F5"};
    on_hotkey(h.host, chord, ShortcutState::pressed);
    on_hotkey(h.host, chord, ShortcutState::released);
    EXPECT_TRUE(*h.window->is_visible());
    // A different chord toggles as well: the handler looks at the pressed state and not at which
    // shortcut fired.
    on_hotkey(h.host, other, ShortcutState::pressed);
    on_hotkey(h.host, other, ShortcutState::released);
    EXPECT_FALSE(*h.window->is_visible());
    on_hotkey(h.host, chord, ShortcutState::pressed);
    EXPECT_EQ(h.window->calls(), (std::vector<std::string>{"show", "hide", "show"}));
    EXPECT_EQ(reveals(h), 2u) << "only a show sends reveal-widget";
}

}  // namespace
}  // namespace vantor
