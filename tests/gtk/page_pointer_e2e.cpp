// The widget page's pointer handling end to end: the real page in WebKitGTK, the real host with
// the X11 pointer, and xdotool moving and pressing the real pointer. Each case runs in its own
// process on an Xvfb of its own, so no other test's windows or pointer moves come between.
//
// VANTOR_SCREENSHOT_DIR, when set, receives screenshots of the open card (for looking at them;
// the checks never depend on them).

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/publish.h"
#include "host/pointer.h"
#include "page_app.h"
#include "platform/gtk/gtk_menu.h"
#include "platform/pointer.h"
#include "support/fake_menu.h"
#include "support/private_display.h"

// After the test headers: Xlib defines macros (None, Bool) that clash with them.
#include <gdk/gdkx.h>

namespace vantor::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::minutes;
using std::chrono::hours;

UtcTime now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Readings that keep nothing awake (well below the warn threshold), with a trend each.
UsageSnapshot reading(std::string provider, double session_pct, double weekly_pct) {
    const UtcTime now = now_utc();
    UsageSnapshot s;
    s.provider = std::move(provider);
    s.status = UsageStatus::ok;
    s.account = Account{"ada@example.com", std::nullopt, "Test login", true, std::nullopt};
    s.session = Meter{session_pct, now + minutes(95), true, 300};
    s.weekly = Meter{weekly_pct, now + hours(74), true, 10080};
    Trend trend;
    trend.window_start = *s.session->resets_at - hours(5);
    trend.resets_at = *s.session->resets_at;
    for (int i = 0; i < 6; ++i) {
        trend.points.push_back({unix_millis(trend.window_start + minutes(30 * i)), session_pct * i / 5});
    }
    trend.rate_per_hour = 4;
    trend.observed_minutes = 60;
    trend.required_minutes = 15;
    trend.sample_count = 10;
    trend.pct_at_reset = session_pct + 6;
    s.session_trend = trend;
    s.plan = "max";
    s.fetched_at = now;
    return s;
}

// Runs xdotool on the test's display; false when it fails.
bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_program(args) == 0;
}

class PagePointer : public PageAppTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(display_.ok()) << "no private display";
        setenv("DISPLAY", display_.name().c_str(), 1);
        compositor_ = start_program({"xcompmgr", "-n"});
        before_start();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(start_page_app({
            .pointer = make_x11_pointer_device(),
            .menus = [this] { return menus(); },
            // Each provider publishes one reading at once instead of asking its service.
            .start_refresh =
                [](std::string_view provider, std::shared_ptr<AppHandle> app, RefreshSignal) {
                    publish_snapshot(*app,
                                     reading(std::string(provider), provider == "claude" ? 42 : 18,
                                             provider == "claude" ? 30 : 12));
                },
        }));
        ASSERT_TRUE(pump_until([&] { return shown(); }, 30s)) << "the page never showed the window";
        ASSERT_TRUE(wait_for_page(view(), "document.querySelector('.pill[data-provider=codex]')"
                                          ".dataset.status === 'ok'",
                                  10s));
        // Away from the widget.
        ASSERT_TRUE(xdotool({"mousemove", "--sync", "1200", "20"}));
    }

    void TearDown() override {
        stop_page_app();
        if (compositor_ > 0) {
            stop_program(compositor_);
        }
    }

    // Runs on the test's display before the toolkit opens it.
    virtual void before_start() {}

    // The fake menu service by default; the native-menu case uses the GTK one.
    virtual std::shared_ptr<MenuService> menus() { return FakeMenuService::create(); }

    // A point of an element of the page in desktop pixels, at fractions of its box.
    std::pair<int, int> screen_point(const std::string& selector, double fx = 0.5, double fy = 0.5) {
        auto box = run_js(view(), "const r = document.querySelector('" + selector +
                                      "').getBoundingClientRect();"
                                      "return [r.left, r.top, r.width, r.height];");
        EXPECT_TRUE(box && box->is_array()) << selector;
        if (!box || !box->is_array()) {
            return {0, 0};
        }
        auto origin = window()->inner_position();
        auto scale = window()->scale_factor();
        EXPECT_TRUE(origin && scale);
        const double s = scale ? *scale : 1;
        const double x = (*box)[0].get<double>() + (*box)[2].get<double>() * fx;
        const double y = (*box)[1].get<double>() + (*box)[3].get<double>() * fy;
        return {origin->x + static_cast<int>(std::lround(x * s)),
                origin->y + static_cast<int>(std::lround(y * s))};
    }

    bool move_pointer(std::pair<int, int> p) {
        return xdotool({"mousemove", "--sync", std::to_string(p.first), std::to_string(p.second)});
    }

    // The saved position of window `main`, or (-1, -1).
    PhysicalPosition saved() {
        json placement = read_json(config_file(".window-state.json"));
        if (!placement.is_object() || !placement["main"].is_object()) {
            return {-1, -1};
        }
        return {placement["main"].value("x", -1), placement["main"].value("y", -1)};
    }

    bool card_open() {
        auto open = run_js(view(), "return !document.getElementById('card').hidden;");
        return open && *open == true;
    }

    bool page_true(const std::string& expression) {
        auto value = run_js(view(), "return !!(" + expression + ");");
        return value && *value == true;
    }

    // Counts the page's pointer requests from now on, by wrapping the bridge's message handler.
    // The handler object is kept referenced: unreferenced, its wrapper is collected and the
    // page gets a fresh one without the counter.
    bool count_polls() {
        auto wrapped = run_js(view(),
                              "const ch = window.webkit.messageHandlers.vantor;"
                              "window.__channel = ch;"
                              "const send = ch.postMessage.bind(ch);"
                              "window.__polls = 0;"
                              "ch.postMessage = (m) => { if (m?.cmd === 'widget_pointer_state') window.__polls++; return send(m); };"
                              "return ch.postMessage !== send;");
        return wrapped && *wrapped == true;
    }
    int polls() {
        auto n = run_js(view(), "return window.__polls;");
        return n && n->is_number() ? n->get<int>() : -1;
    }

    void screenshot(const std::string& name) {
        const char* dir = std::getenv("VANTOR_SCREENSHOT_DIR");
        if (dir == nullptr || *dir == '\0') {
            return;
        }
        // Let the compositor draw the last frame.
        pump_until([] { return false; }, 300ms);
        run_program({"import", "-window", "root", (fs::path(dir) / (name + ".png")).string()});
    }

    PrivateDisplay display_;
    pid_t compositor_ = -1;
};

TEST_F(PagePointer, RestingOnAPillOpensTheCardDownOrUpAndLeavingClosesIt) {
    auto before = window()->outer_position();
    auto closed = window()->outer_size();
    auto scale = window()->scale_factor();
    ASSERT_TRUE(before && closed && scale);

    ASSERT_TRUE(move_pointer(screen_point(".pill[data-provider=claude]", 0.4)));
    ASSERT_TRUE(pump_until([&] { return card_open(); }, 3s)) << "the card did not open";
    ASSERT_TRUE(wait_for_page(view(), "document.querySelector('#card .foot')?.textContent.startsWith('claude')"));
    EXPECT_FALSE(page_true("document.getElementById('app').classList.contains('up')"));
    // Opened downward: the window keeps its top and grows by the card.
    ASSERT_TRUE(pump_until([&] { return window()->outer_size()->height > closed->height + 50; }, 3s));
    EXPECT_EQ(window()->outer_position()->y, before->y);
    screenshot("card-down");

    ASSERT_TRUE(xdotool({"mousemove", "--sync", "1200", "20"}));
    ASSERT_TRUE(pump_until([&] { return !card_open(); }, 3s)) << "the card did not close";
    // Closed: back to the pills' size where it was (the close's own moves are over).
    ASSERT_TRUE(pump_until([&] { return window()->outer_size()->height == closed->height; }, 3s));
    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(*window()->outer_position(), *before);

    // Near the bottom of the work area the card opens upward and the pills stay in place.
    const PhysicalPosition low{before->x, 720 - closed->height - 40};
    ASSERT_TRUE(window()->set_position(low));
    ASSERT_TRUE(pump_until([&] { return saved() == low; }, 5s)) << "the move was not settled";
    ASSERT_TRUE(move_pointer(screen_point(".pill[data-provider=codex]", 0.4)));
    ASSERT_TRUE(pump_until([&] { return card_open(); }, 3s)) << "the card did not open";
    ASSERT_TRUE(wait_for_page(view(), "document.getElementById('app').classList.contains('up')"));
    ASSERT_TRUE(wait_for_page(view(), "document.querySelector('#card .foot')?.textContent.startsWith('codex')"));
    ASSERT_TRUE(pump_until([&] { return window()->outer_position()->y < low.y - 100; }, 3s));
    auto pills_top = run_js(view(), "return document.getElementById('pills').getBoundingClientRect().top;");
    ASSERT_TRUE(pills_top);
    EXPECT_EQ(window()->outer_position()->y + static_cast<int>(std::lround(pills_top->get<double>() * *scale)), low.y)
        << "the pills moved on screen";
    screenshot("card-up");

    ASSERT_TRUE(xdotool({"mousemove", "--sync", "1200", "20"}));
    ASSERT_TRUE(pump_until([&] { return !card_open(); }, 3s));
    ASSERT_TRUE(pump_until([&] { return window()->outer_position()->y == low.y; }, 3s));
    EXPECT_EQ(saved(), low) << "the shifted position was saved";
}

TEST_F(PagePointer, DraggingAPillMovesTheWidgetSnapsItToAnEdgeAndSavesIt) {
    // Away from every edge first, and saved there.
    auto size = window()->outer_size();
    ASSERT_TRUE(size);
    const PhysicalPosition start{std::min(300, 1280 - size->width - 60), 200};
    ASSERT_TRUE(window()->set_position(start));
    ASSERT_TRUE(pump_until([&] { return saved() == start; }, 5s)) << "the move was not settled";

    auto grab = screen_point(".pill[data-provider=codex]", 0.3);
    ASSERT_TRUE(move_pointer(grab));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    // Travel in steps, as a hand does; the last step leaves the window 15 px from the left edge.
    const int dx = 15 - start.x;
    const int dy = 60;
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(move_pointer({grab.first + dx * i / 10, grab.second + dy * i / 10}));
        pump_until([] { return false; }, 30ms);
    }
    // The host places the window in logical pixels: at scale 2 it lands on even pixels.
    ASSERT_TRUE(pump_until(
        [&] {
            auto at = window()->outer_position();
            return std::abs(at->x - 15) <= 1 && std::abs(at->y - (start.y + dy)) <= 1;
        },
        3s))
        << "the window did not follow the pointer: at " << window()->outer_position()->x << ","
        << window()->outer_position()->y;
    EXPECT_FALSE(card_open());
    EXPECT_EQ(saved(), start) << "saved during the drag";
    ASSERT_TRUE(xdotool({"mouseup", "1"}));

    // Settled after the drag: snapped to the edge and saved there.
    const int dropped_y = window()->outer_position()->y;
    const PhysicalPosition snapped{0, dropped_y};
    ASSERT_TRUE(pump_until([&] { return saved() == snapped; }, 5s))
        << read_json(config_file(".window-state.json")).dump();
    EXPECT_EQ(*window()->outer_position(), snapped);
}

TEST_F(PagePointer, FadesAfterFiveIdleSecondsAndWakesUnderThePointer) {
    // Start-up woke it; the pointer is away.
    EXPECT_FALSE(page_true("document.body.classList.contains('faded')"));
    ASSERT_TRUE(pump_until([&] { return page_true("document.body.classList.contains('faded')"); }, 8s))
        << "never faded";
    auto opacity = run_js(view(), "return getComputedStyle(document.getElementById('app')).opacity;");
    ASSERT_TRUE(opacity);
    screenshot("faded");
    ASSERT_TRUE(move_pointer(screen_point(".pill[data-provider=claude]", 0.2)));
    ASSERT_TRUE(pump_until([&] { return !page_true("document.body.classList.contains('faded')"); }, 2s));
    screenshot("awake-under-pointer");
}

TEST_F(PagePointer, PollsGoOnAtFullRateWhileTheWindowIsHidden) {
    // Count the page's timer ticks and pointer requests over three seconds of a hidden window.
    ASSERT_TRUE(window()->hide());
    ASSERT_TRUE(pump_until([&] { return !shown(); }, 3s));
    const bool wrapped = count_polls();
    auto started = run_js(view(), "window.__ticks = 0; setInterval(() => window.__ticks++, 120);"
                                  "window.__since = performance.now(); return true;");
    ASSERT_TRUE(started);
    pump_until([] { return false; }, 3000ms);
    auto measured = run_js(view(),
                           "return {polls: window.__polls, ticks: window.__ticks,"
                           " ms: performance.now() - window.__since, hidden: document.hidden};");
    ASSERT_TRUE(measured);
    const double ms = (*measured)["ms"].get<double>();
    const int ticks = (*measured)["ticks"].get<int>();
    std::printf("hidden window: %d timer ticks and %d pointer polls in %.0f ms (document.hidden %s)\n",
                ticks, (*measured)["polls"].get<int>(), ms, (*measured)["hidden"].dump().c_str());
    // A throttled page would tick about once a second.
    EXPECT_GE(ticks, static_cast<int>(ms / 120 * 0.8));
    if (wrapped) {
        EXPECT_GE((*measured)["polls"].get<int>(), static_cast<int>(ms / 120 * 0.8));
    }
}

// With the native context menu of the GTK menu service.
class PagePointerMenu : public PagePointer {
  protected:
    std::shared_ptr<MenuService> menus() override { return gtk::make_menu_service(shell_->gtk_main_thread()); }
    bool menu_open() {
        auto state = app_->find_state();
        if (!state || !state->menu) {
            return false;
        }
        GtkMenu* menu = gtk::native_menu(*state->menu);
        return menu != nullptr && gtk_widget_get_mapped(GTK_WIDGET(menu));
    }
};

TEST_F(PagePointerMenu, RightClickOpensTheNativeMenuAndEscapeClosesItWithPollingResumed) {
    auto pill = screen_point(".pill[data-provider=claude]", 0.4);
    ASSERT_TRUE(move_pointer(pill));
    ASSERT_TRUE(pump_until([&] { return card_open(); }, 3s)) << "the card did not open";
    ASSERT_TRUE(count_polls());
    ASSERT_TRUE(pump_until([&] { return polls() > 3; }, 3s)) << "no polls with the card open";

    // The click runs beside the main loop: the menu's grab starts while it is pressed.
    pid_t click = start_program({"xdotool", "click", "3"});
    ASSERT_TRUE(pump_until([&] { return menu_open(); }, 5s)) << "no native menu";
    stop_program(click);
    EXPECT_FALSE(card_open()) << "the card stays open behind the menu";
    screenshot("context-menu");
    const int before = polls();
    pump_until([] { return false; }, 1000ms);
    EXPECT_EQ(polls(), before) << "polled while the menu was open";

    pid_t keys = start_program({"xdotool", "key", "Escape"});
    ASSERT_TRUE(pump_until([&] { return !menu_open(); }, 5s)) << "Escape did not close the menu";
    stop_program(keys);
    ASSERT_TRUE(pump_until([&] { return polls() > before + 3; }, 3s)) << "polling did not resume";
    // Still on the pill: the card stays closed until the pointer has left and come back.
    pump_until([] { return false; }, 1000ms);
    EXPECT_FALSE(card_open());
    ASSERT_TRUE(xdotool({"mousemove", "--sync", "1200", "20"}));
    pump_until([] { return false; }, 400ms);
    ASSERT_TRUE(move_pointer(pill));
    ASSERT_TRUE(pump_until([&] { return card_open(); }, 3s)) << "the card did not open again";
}

// ---- The pointer state's kept geometry against the X server's answers -------------------

std::string describe(const Result<PointerGeometry>& g) {
    if (!g) {
        return g.error().message;
    }
    return std::string(g->visible ? "visible" : "hidden") + " scale " +
           std::to_string(g->scale_factor) + " primary " + std::to_string(g->primary_scale) +
           " at " + std::to_string(g->inner_position.x) + "," +
           std::to_string(g->inner_position.y) + " size " + std::to_string(g->inner_size.width) +
           "x" + std::to_string(g->inner_size.height);
}

std::string describe(const Result<PointerState>& s) {
    return s ? pointer_state_json(*s) : s.error().message;
}

// What a pointer poll answers, both ways.
struct Answers {
    Result<PointerGeometry> kept_geometry;
    Result<PointerGeometry> direct_geometry;
    Result<PointerState> kept;
    Result<PointerState> direct;
};

class PagePointerState : public PagePointer {
  protected:
    // Lets every event the X server has sent about the requests so far reach the window: a
    // round trip, then GDK's queue drained, until a round trip brings nothing new. Nothing runs
    // between this and the reads after it, so both ways look at the same moment.
    void settle() {
        GdkDisplay* display = gdk_display_get_default();
        for (int round = 0; round < 100; ++round) {
            gdk_display_sync(display);
            if (!gdk_events_pending()) {
                return;
            }
            for (int i = 0; i < 500 && gdk_events_pending(); ++i) {
                g_main_context_iteration(nullptr, FALSE);
            }
        }
        ADD_FAILURE() << "the window's events never stopped coming";
    }

    Answers answers() {
        settle();
        return Answers{window()->pointer_geometry(), queried_pointer_geometry(*window()),
                       widget_pointer_state(*app_), widget_pointer_state_direct(*app_)};
    }

    // Both ways agree, field by field; the answer is returned for the case's own checks.
    PointerState expect_same(const std::string& when) {
        SCOPED_TRACE(when);
        Answers a = answers();
        EXPECT_TRUE(a.kept_geometry && a.direct_geometry && a.kept && a.direct)
            << describe(a.kept_geometry) << " / " << describe(a.direct_geometry) << " / "
            << describe(a.kept) << " / " << describe(a.direct);
        if (!a.kept_geometry || !a.direct_geometry || !a.kept || !a.direct) {
            return {};
        }
        // A hidden window's geometry is never used; the query stops at the visibility.
        if (a.kept_geometry->visible || a.direct_geometry->visible) {
            EXPECT_EQ(*a.kept_geometry, *a.direct_geometry)
                << "kept: " << describe(a.kept_geometry)
                << "\ndirect: " << describe(a.direct_geometry);
        }
        EXPECT_EQ(pointer_state_json(*a.kept), pointer_state_json(*a.direct));
        return *a.kept;
    }

    ::Window xid() {
        return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window()->gtk_window())));
    }
};

TEST_F(PagePointerState, KeptGeometryAnswersAsTheXServerDoesThroughADragAMoveAndAHide) {
    const double s = *window()->scale_factor();
    auto away = expect_same("pointer away");
    EXPECT_FALSE(away.point);
    EXPECT_FALSE(away.left_down);

    // Over a pill, then a drag in steps, as a hand does; at every stop both ways agree and the
    // grabbed point stays under the pointer.
    auto size = window()->outer_size();
    ASSERT_TRUE(size);
    const PhysicalPosition start{std::min(300, 1280 - size->width - 60), 200};
    ASSERT_TRUE(window()->set_position(start));
    ASSERT_TRUE(pump_until([&] { return saved() == start; }, 5s)) << "the move was not settled";
    auto grab = screen_point(".pill[data-provider=codex]", 0.3);
    ASSERT_TRUE(move_pointer(grab));
    auto over = expect_same("over the pill");
    ASSERT_TRUE(over.point);
    EXPECT_FALSE(over.left_down);

    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    for (int i = 1; i <= 5; ++i) {
        const PhysicalPosition target{grab.first + 40 * i, grab.second + 25 * i};
        ASSERT_TRUE(move_pointer({target.x, target.y}));
        // The window has caught up with the pointer: the grab is under it again.
        ASSERT_TRUE(pump_until(
            [&] {
                auto at = window()->outer_position();
                return at && std::abs(at->x - (start.x + 40 * i)) <= 1 &&
                       std::abs(at->y - (start.y + 25 * i)) <= 1;
            },
            3s))
            << "step " << i << ": the window did not follow";
        auto during = expect_same("drag step " + std::to_string(i));
        EXPECT_TRUE(during.left_down);
        ASSERT_TRUE(during.point);
        EXPECT_NEAR(during.point->x, over.point->x, 1);
        EXPECT_NEAR(during.point->y, over.point->y, 1);
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(pump_until([&] { return !drag_active() && saved() == *window()->outer_position(); },
                           5s));
    EXPECT_FALSE(expect_same("after the drop").left_down);

    // Moved by another client, as a window manager would: only the configure event tells.
    const PhysicalPosition moved{500, 400};
    ASSERT_TRUE(xdotool({"windowmove", "--sync", std::to_string(xid()), std::to_string(moved.x),
                         std::to_string(moved.y)}));
    ASSERT_TRUE(pump_until([&] { return *window()->outer_position() == moved; }, 3s))
        << "at " << window()->outer_position()->x << "," << window()->outer_position()->y;
    expect_same("moved by another client under a still pointer");
    ASSERT_TRUE(
        move_pointer({moved.x + static_cast<int>(20 * s), moved.y + static_cast<int>(10 * s)}));
    auto on = expect_same("pointer on the moved window");
    ASSERT_TRUE(on.point);
    EXPECT_NEAR(on.point->x, 20, 1);
    EXPECT_NEAR(on.point->y, 10, 1);

    // Moved by the host under the pointer, then hidden with the button held and shown again.
    ASSERT_TRUE(window()->set_position({moved.x - 10, moved.y}));
    ASSERT_TRUE(pump_until([&] { return window()->outer_position()->x == moved.x - 10; }, 3s));
    auto shifted = expect_same("the window moved under the pointer");
    ASSERT_TRUE(shifted.point);
    EXPECT_NEAR(shifted.point->x, 20 + 10 / s, 1);
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(window()->hide());
    auto hidden = expect_same("hidden with the button held");
    EXPECT_FALSE(hidden.point);
    EXPECT_TRUE(hidden.left_down);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(window()->show());
    ASSERT_TRUE(pump_until([&] { return shown(); }, 3s));
    auto again = expect_same("shown again");
    EXPECT_FALSE(again.left_down);
}

// The scale set through XSETTINGS, as a desktop's settings daemon does, so it can change while
// the widget runs (GDK_SCALE would fix it).
class PagePointerScale : public PagePointerState {
  protected:
    void before_start() override {
        if (std::getenv("GDK_SCALE") != nullptr) {
            GTEST_SKIP() << "GDK_SCALE fixes the scale";
        }
        settings_file_ = home_.path() / "xsettingsd.conf";
        write_scale(1);
        settings_daemon_ = start_program({"xsettingsd", "-c", settings_file_.string()});
        ASSERT_GT(settings_daemon_, 0);
        // The daemon owns the settings selection before the toolkit looks for it.
        Display* x = XOpenDisplay(display_.name().c_str());
        ASSERT_NE(x, nullptr);
        const Atom selection = XInternAtom(x, "_XSETTINGS_S0", False);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (XGetSelectionOwner(x, selection) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        const bool owned = XGetSelectionOwner(x, selection) != 0;
        XCloseDisplay(x);
        ASSERT_TRUE(owned) << "xsettingsd did not start";
    }
    void TearDown() override {
        PagePointerState::TearDown();
        if (settings_daemon_ > 0) {
            stop_program(settings_daemon_);
        }
    }
    void write_scale(int scale) {
        std::ofstream(settings_file_) << "Gdk/WindowScalingFactor " << scale << "\n";
    }
    bool set_scale(int scale) {
        write_scale(scale);
        return kill(settings_daemon_, SIGHUP) == 0;
    }

    fs::path settings_file_;
    pid_t settings_daemon_ = -1;
};

TEST_F(PagePointerScale, KeptGeometryFollowsAScaleChangeAtRunTime) {
    ASSERT_EQ(*window()->scale_factor(), 1);
    ASSERT_TRUE(move_pointer(screen_point(".pill[data-provider=claude]", 0.2)));
    auto at_one = expect_same("scale 1");
    ASSERT_TRUE(at_one.point);

    for (int scale : {2, 1}) {
        SCOPED_TRACE(scale);
        ASSERT_TRUE(set_scale(scale));
        ASSERT_TRUE(pump_until([&] { return *window()->scale_factor() == scale; }, 5s))
            << "the toolkit never took scale " << scale;
        auto geometry = window()->pointer_geometry();
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->scale_factor, scale);
        EXPECT_EQ(geometry->primary_scale, scale);
        expect_same("just after the change");
        // Once the page has refitted the window, over a pill again.
        pump_until([] { return false; }, 1s);
        ASSERT_TRUE(move_pointer(screen_point(".pill[data-provider=claude]", 0.2)));
        auto over = expect_same("over the pill at the new scale");
        EXPECT_TRUE(over.point);
    }
}

}  // namespace
}  // namespace vantor::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
