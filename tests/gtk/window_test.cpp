/*
 * Checks the main window from two sides: what the application reports through its window object
 * and the page's bridge, and what the X server itself holds. The helpers at the top read size, map
 * state, properties and title from the server through GDK's own connection, and each test compares
 * them with values worked out from the logical size and the scale factor. Mapping and unmapping
 * take effect asynchronously, so the tests pump the main loop until the server shows the new state
 * before they read anything that depends on it.
 */
#include <set>

#include "harness.h"

// After the test headers: Xlib defines macros (None, Bool) that clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vantor::test {
namespace {

using nlohmann::json;

// Holds the server's values in device pixels. The zero default of map_state equals IsUnmapped, so
// an unfilled value reads as a hidden window.
struct XInfo {
    int map_state = 0;
    int depth = 0;
    unsigned width = 0;
    unsigned height = 0;
};

::Window xid_of(GtkWindow* window) {
    // A widget has a GDK window only once it is realized, so this needs a realized window; being
    // shown is not required.
    return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
}

Display* xdisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// The query waits for the server's reply on the connection GDK uses, so requests already sent
// through Xlib there are processed before the answer.
XInfo x_info(GtkWindow* window) {
    XInfo info;
    XWindowAttributes attributes{};
    XGetWindowAttributes(xdisplay(), xid_of(window), &attributes);
    info.map_state = attributes.map_state;
    info.depth = attributes.depth;
    info.width = static_cast<unsigned>(attributes.width);
    info.height = static_cast<unsigned>(attributes.height);
    return info;
}

// Returns up to 64 items of a 32-bit property. A property that is absent or has another type than
// asked for gives an empty vector, so callers check the size before indexing.
std::vector<unsigned long> cardinal_property(GtkWindow* window, const char* name, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(xdisplay(), xid_of(window), XInternAtom(xdisplay(), name, False), 0, 64,
                           False, type, &actual_type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib stores 32-bit items as long, so they are read as unsigned long even where long has
        // 64 bits.
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return out;
}

// The property lists atoms in no promised order, so they become a set of names that tests can
// query one by one.
std::set<std::string> net_wm_state(GtkWindow* window) {
    std::set<std::string> out;
    for (unsigned long atom : cardinal_property(window, "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(xdisplay(), atom);
        out.insert(name);
        XFree(name);
    }
    return out;
}

std::string wm_name(GtkWindow* window) {
    XTextProperty property{};
    std::string out;
    if (XGetWMName(xdisplay(), xid_of(window), &property) && property.value != nullptr) {
        out = reinterpret_cast<char*>(property.value);
        XFree(property.value);
    }
    return out;
}

// Turns logical sizes into device pixels: at a scale of 2 the declared 480 by 58 is 960 by 116 on
// the X server.
int scale_of(gtk::GtkWebWindow& w) {
    return static_cast<int>(*w.scale_factor());
}

TEST_F(ShellTest, MainWindowStartsHiddenUndecoratedAboveAndOffTheTaskbar) {
    auto window = main_window();
    GtkWindow* gtk = window->gtk_window();
    int s = scale_of(*window);

    // Created hidden, at its declared size, on a visual with alpha.
    XInfo hidden = x_info(gtk);
    EXPECT_EQ(hidden.map_state, IsUnmapped);
    EXPECT_EQ(hidden.width, 480u * s);
    EXPECT_EQ(hidden.height, 58u * s);
    // 32 bits are 24 for colour and 8 for alpha; an ordinary 24-bit visual could not be
    // transparent.
    EXPECT_EQ(hidden.depth, 32);
    EXPECT_EQ(wm_name(gtk), "Vantor");
    EXPECT_FALSE(*window->is_visible());
    // The hidden page already lays out at the window's size.
    EXPECT_EQ(page_call(main_view(), "[innerWidth, innerHeight]"), (json{{"ok", {480, 58}}}));

    // Motif hints: flags, functions, decorations. No decorations; move and close only.
    auto motif = cardinal_property(gtk, "_MOTIF_WM_HINTS", AnyPropertyType);
    // Guards the indexing below, which reads the first three items.
    ASSERT_GE(motif.size(), 3u);
    // The flag says that the decorations field is meant to be obeyed. Without it, the zero in that
    // field would be ignored and the window would get a frame.
    EXPECT_TRUE(motif[0] & 2) << "decorations hint set";
    EXPECT_EQ(motif[2], 0u);
    EXPECT_TRUE(motif[0] & 1) << "functions hint set";
    EXPECT_EQ(motif[1] & (2 | 8 | 16), 0u) << "no resize, minimise or maximise";

    ASSERT_TRUE(window->show());
    // The state is read only after the window is viewable, since a window manager may rewrite the
    // property while it maps the window.
    ASSERT_TRUE(pump_until([&] { return x_info(gtk).map_state == IsViewable; }));
    auto state = net_wm_state(gtk);
    EXPECT_TRUE(state.count("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(state.count("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(state.count("_NET_WM_STATE_SKIP_PAGER"));
    XInfo shown = x_info(gtk);
    EXPECT_EQ(shown.width, 480u * s);
    EXPECT_EQ(shown.height, 58u * s);
    // With no decorations the outer size has nothing to add, so it equals the content size in
    // device pixels.
    EXPECT_EQ(*window->outer_size(), (PhysicalSize{480 * s, 58 * s}));

    ASSERT_TRUE(window->hide());
    ASSERT_TRUE(pump_until([&] { return x_info(gtk).map_state == IsUnmapped; }));
}

TEST_F(ShellTest, GeometrySetThroughThePageReadsBackInPhysicalPixels) {
    auto window = main_window();
    const int s = scale_of(*window);
    WebKitWebView* view = main_view();
    // Both helpers build the exact answer page_call gives on success, so a failed call shows up as
    // a mismatch too.
    auto pos = [&](int x, int y) { return json{{"ok", {{"x", x}, {"y", y}}}}; };
    auto size = [&](int w, int h) { return json{{"ok", {{"width", w}, {"height", h}}}}; };

    // While hidden.
    EXPECT_EQ(page_call(view, "bridge.setPosition({x: " + std::to_string(40 * s) +
                                  ", y: " + std::to_string(30 * s) + "})"),
              (json{{"ok", nullptr}}));
    // Positions go in and come out in physical pixels, while setSize takes logical ones and
    // outerSize answers in physical. At a scale of 2, setSize with 300 by 40 reads back as 600 by
    // 80.
    EXPECT_EQ(page_call(view, "bridge.outerPosition()"), pos(40 * s, 30 * s));
    EXPECT_EQ(page_call(view, "bridge.setSize({width: 300, height: 40})"), (json{{"ok", nullptr}}));
    EXPECT_EQ(page_call(view, "bridge.outerSize()"), size(300 * s, 40 * s));
    EXPECT_EQ(page_call(view, "[innerWidth, innerHeight]"), (json{{"ok", {300, 40}}}));

    // Shown: moves and resizes reach the window system before the call answers.
    ASSERT_TRUE(window->show());
    GtkWindow* gtk = window->gtk_window();
    ASSERT_TRUE(pump_until([&] { return x_info(gtk).map_state == IsViewable; }));
    EXPECT_EQ(page_call(view, "bridge.outerPosition()"), pos(40 * s, 30 * s));
    // The listener has to be in place before the move below, or its event would pass unrecorded.
    EXPECT_EQ(page_call(view, "bridge.onMoved(record('moved')).then(() => true)"),
              (json{{"ok", true}}));
    EXPECT_EQ(page_call(view, "bridge.setPosition({x: " + std::to_string(200 * s) +
                                  ", y: " + std::to_string(120 * s) + "})"),
              (json{{"ok", nullptr}}));
    EXPECT_EQ(page_call(view, "bridge.outerPosition()"), pos(200 * s, 120 * s));
    EXPECT_EQ(page_call(view, "bridge.setSize({width: 351, height: 50})"), (json{{"ok", nullptr}}));
    EXPECT_EQ(page_call(view, "bridge.outerSize()"), size(351 * s, 50 * s));
    // Asks the server directly, so a bridge that merely repeated the requested size would not
    // pass.
    XInfo x = x_info(gtk);
    EXPECT_EQ(x.width, 351u * s);
    EXPECT_EQ(x.height, 50u * s);
    // The event reaches the page separately from the answer to setPosition, so it is waited for
    // and not expected at once.
    EXPECT_TRUE(wait_for_page(
        view, "received.some(([n, p]) => n === 'moved' && p.x === " + std::to_string(200 * s) +
                  " && p.y === " + std::to_string(120 * s) + ")"));

    // A window 100 logical pixels wide shrinks back too.
    EXPECT_EQ(page_call(view, "bridge.setSize({width: 100, height: 20})"), (json{{"ok", nullptr}}));
    EXPECT_EQ(page_call(view, "bridge.outerSize()"), size(100 * s, 20 * s));
}

TEST_F(ShellTest, GeometryOfMonitorsIsPhysical) {
    WebKitWebView* view = main_view();
    const int s = scale_of(*main_window());
    GdkScreen* screen = gdk_screen_get_default();
    // The X screen is in device pixels whatever GDK's scale.
    const int width = WidthOfScreen(gdk_x11_screen_get_xscreen(screen));
    const int height = HeightOfScreen(gdk_x11_screen_get_xscreen(screen));

    auto monitors = page_call(view, "bridge.availableMonitors()");
    // The comparison with the whole X screen below holds only when a single monitor covers it.
    ASSERT_EQ(monitors["ok"].size(), 1u) << monitors;
    const json& m = monitors["ok"][0];
    EXPECT_EQ(m["scaleFactor"], s);
    EXPECT_EQ(m["position"], (json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(m["size"], (json{{"width", width}, {"height", height}}));
    // GDK gives the work area in whole logical pixels, so its physical width has to be a multiple
    // of the scale.
    EXPECT_EQ(m["workArea"]["size"]["width"].get<int>() % s, 0);
    EXPECT_TRUE(m.contains("name"));
    EXPECT_EQ(page_call(view, "bridge.currentMonitor()")["ok"], m);
    EXPECT_EQ(page_call(view, "bridge.primaryMonitor()")["ok"], m);
}

TEST_F(ShellTest, CentreUsesTheWorkAreaOfTheMonitor) {
    auto window = main_window();
    auto monitor = window->current_monitor();
    ASSERT_TRUE(monitor && *monitor);
    ASSERT_TRUE(window->center());
    auto size = *window->outer_size();
    const auto& area = (*monitor)->work_area;
    // Worked through: a 480 by 58 window on a 1920 by 1080 area at 0, 0 belongs at 720, 511.
    // Adding the area's own origin matters where a panel moves it away from 0, 0.
    EXPECT_EQ(*window->outer_position(),
              (PhysicalPosition{area.position.x + (area.size.width - size.width) / 2,
                                area.position.y + (area.size.height - size.height) / 2}));
}

TEST_F(ShellTest, HiddenWindowKeepsItsPlaceWhenShownAgain) {
    auto window = main_window();
    GtkWindow* gtk = window->gtk_window();
    ASSERT_TRUE(window->set_position({60, 70}));
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(pump_until([&] { return x_info(gtk).map_state == IsViewable; }));
    ASSERT_TRUE(window->hide());
    ASSERT_TRUE(pump_until([&] { return x_info(gtk).map_state == IsUnmapped; }));
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(pump_until([&] { return x_info(gtk).map_state == IsViewable; }));
    // The place is polled because the window can be viewable before its final position has been
    // reported.
    EXPECT_TRUE(pump_until([&] {
        return *window->outer_position() == PhysicalPosition{60, 70};
    })) << window->outer_position()->x
        << "," << window->outer_position()->y;
}

}  // namespace
}  // namespace vantor::test
