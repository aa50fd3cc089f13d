// The widget page's pointer handling end to end: the real page in WebKitGTK, the real host with
// the X11 pointer, and xdotool moving and pressing the real pointer. Each case runs in its own
// process on an Xvfb of its own, so no other test's windows or pointer moves come between.
//
// VANTOR_SCREENSHOT_DIR, when set, receives screenshots of the open card (for looking at them;
// the checks never depend on them).

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/publish.h"
#include "host/usage_outlet.h"
#include "host/pointer.h"
#include "page_app.h"
#include "platform/gtk/gtk_menu.h"
#include "platform/pointer.h"
#include "support/fake_menu.h"
#include "support/private_display.h"

// After the test headers: Xlib defines macros (None, Bool) that clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

// Positions and sizes below are the content's, inside the window's clear frame: where the pills
// are on screen.
TEST_F(PagePointer, RestingOnAPillOpensTheCardDownOrUpAndLeavingClosesIt) {
    const PhysicalPosition before = content_position();
    const PhysicalSize closed = content_size();
    auto scale = window()->scale_factor();
    ASSERT_TRUE(scale);

    ASSERT_TRUE(move_pointer(screen_point(".pill[data-provider=claude]", 0.4)));
    ASSERT_TRUE(pump_until([&] { return card_open(); }, 3s)) << "the card did not open";
    ASSERT_TRUE(wait_for_page(view(), "document.querySelector('#card .foot')?.textContent.startsWith('claude')"));
    EXPECT_FALSE(page_true("document.getElementById('app').classList.contains('up')"));
    // Opened downward: the window keeps its top and grows by the card.
    ASSERT_TRUE(pump_until([&] { return content_size().height > closed.height + 50; }, 3s));
    EXPECT_EQ(content_position().y, before.y);
    screenshot("card-down");

    ASSERT_TRUE(xdotool({"mousemove", "--sync", "1200", "20"}));
    ASSERT_TRUE(pump_until([&] { return !card_open(); }, 3s)) << "the card did not close";
    // Closed: back to the pills' size where it was (the close's own moves are over).
    ASSERT_TRUE(pump_until([&] { return content_size().height == closed.height; }, 3s));
    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(content_position(), before);

    // Near the bottom of the work area the card opens upward and the pills stay in place.
    const PhysicalPosition low{before.x, 720 - closed.height - 40};
    ASSERT_TRUE(place_content(low));
    ASSERT_TRUE(pump_until([&] { return saved() == low; }, 5s)) << "the move was not settled";
    ASSERT_TRUE(move_pointer(screen_point(".pill[data-provider=codex]", 0.4)));
    ASSERT_TRUE(pump_until([&] { return card_open(); }, 3s)) << "the card did not open";
    ASSERT_TRUE(wait_for_page(view(), "document.getElementById('app').classList.contains('up')"));
    ASSERT_TRUE(wait_for_page(view(), "document.querySelector('#card .foot')?.textContent.startsWith('codex')"));
    ASSERT_TRUE(pump_until([&] { return content_position().y < low.y - 100; }, 3s));
    auto pills_top = run_js(view(), "return document.getElementById('pills').getBoundingClientRect().top;");
    ASSERT_TRUE(pills_top);
    EXPECT_EQ(window()->outer_position()->y + static_cast<int>(std::lround(pills_top->get<double>() * *scale)), low.y)
        << "the pills moved on screen";
    screenshot("card-up");

    ASSERT_TRUE(xdotool({"mousemove", "--sync", "1200", "20"}));
    ASSERT_TRUE(pump_until([&] { return !card_open(); }, 3s));
    ASSERT_TRUE(pump_until([&] { return content_position().y == low.y; }, 3s));
    EXPECT_EQ(saved(), low) << "the shifted position was saved";
}

TEST_F(PagePointer, DraggingAPillMovesTheWidgetSnapsItToAnEdgeAndSavesIt) {
    // Away from every edge first, and saved there. Positions are the content's, as saved.
    const PhysicalSize size = content_size();
    const PhysicalPosition start{std::min(300, 1280 - size.width - 60), 200};
    ASSERT_TRUE(place_content(start));
    ASSERT_TRUE(pump_until([&] { return saved() == start; }, 5s)) << "the move was not settled";

    auto grab = screen_point(".pill[data-provider=codex]", 0.3);
    ASSERT_TRUE(move_pointer(grab));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    // Travel in steps, as a hand does; the last step leaves the pills 15 px from the left edge.
    const int dx = 15 - start.x;
    const int dy = 60;
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(move_pointer({grab.first + dx * i / 10, grab.second + dy * i / 10}));
        pump_until([] { return false; }, 30ms);
    }
    // The host places the window in logical pixels: at scale 2 it lands on even pixels.
    ASSERT_TRUE(pump_until(
        [&] {
            auto at = content_position();
            return std::abs(at.x - 15) <= 1 && std::abs(at.y - (start.y + dy)) <= 1;
        },
        3s))
        << "the window did not follow the pointer: at " << content_position().x << ","
        << content_position().y;
    EXPECT_FALSE(card_open());
    EXPECT_EQ(saved(), start) << "saved during the drag";
    ASSERT_TRUE(xdotool({"mouseup", "1"}));

    // Settled after the drag: snapped to the edge and saved there.
    const int dropped_y = content_position().y;
    const PhysicalPosition snapped{0, dropped_y};
    ASSERT_TRUE(pump_until([&] { return saved() == snapped; }, 5s))
        << read_json(config_file(".window-state.json")).dump();
    EXPECT_EQ(content_position(), snapped);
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

// The widget over a light window of its own below it, which stands in for the desktop: it
// counts the presses that reach it, and its plain colour shows how the widget blends over it.
class PageFrame : public PagePointer {
  protected:
    static constexpr double kDesk = 0xf2 / 255.0;

    void SetUp() override {
        PagePointer::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        desk_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(desk_), FALSE);
        gtk_widget_set_app_paintable(desk_, TRUE);
        const int s = static_cast<int>(*window()->scale_factor());
        gtk_window_move(GTK_WINDOW(desk_), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(desk_), 1280 / s, 720 / s);
        gtk_widget_add_events(desk_, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(desk_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                             cairo_set_source_rgb(cr, kDesk, kDesk, kDesk);
                             cairo_paint(cr);
                             return TRUE;
                         }),
                         nullptr);
        g_signal_connect(desk_, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer presses) -> gboolean {
                             ++*static_cast<int*>(presses);
                             return TRUE;
                         }),
                         &desk_presses_);
        gtk_widget_show(desk_);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(desk_); }, 5s));
        // No window manager keeps the widget above: raise it over the desk by hand.
        gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(window()->gtk_window())));
        // Away from the screen's edges, so the whole window with its frame is on screen.
        ASSERT_TRUE(place_content({80, 240}));
        ASSERT_TRUE(pump_until([&] { return saved() == PhysicalPosition{80, 240}; }, 5s))
            << "saved " << saved().x << "," << saved().y << ", content at " << content_position().x
            << "," << content_position().y;
    }

    void TearDown() override {
        if (desk_ != nullptr) {
            gtk_widget_destroy(desk_);
        }
        PagePointer::TearDown();
    }

    // The screen as the compositor has drawn it: 0xRRGGBB at a desktop pixel.
    unsigned long screen_pixel(int x, int y) {
        GdkDisplay* gdk = gdk_display_get_default();
        Display* display = GDK_DISPLAY_XDISPLAY(gdk);
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return 0;
        }
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return pixel;
    }
    // How much darker than the desk a desktop pixel is, in levels of 255 (the mean of R, G, B).
    int darkness(int x, int y) {
        const unsigned long p = screen_pixel(x, y);
        const int mean = static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
        return static_cast<int>(std::lround(kDesk * 255)) - mean;
    }

    // The element's box on the desktop, in physical pixels: left, top, right, bottom.
    std::array<int, 4> screen_box(const std::string& selector) {
        auto [left, top] = screen_point(selector, 0, 0);
        auto [right, bottom] = screen_point(selector, 1, 1);
        return {left, top, right, bottom};
    }

    GtkWidget* desk_ = nullptr;
    int desk_presses_ = 0;
};

TEST_F(PageFrame, TheObsidianShadowFadesOutInsideTheWindowOverALightDesktop) {
    ASSERT_TRUE(run_js(view(), "window.__vantorEmit('theme', 'obsidian'); return true;"));
    ASSERT_TRUE(wait_for_page(view(), "document.body.dataset.theme === 'obsidian'"));
    const int s = static_cast<int>(*window()->scale_factor());
    // Refitted to the taller pills, back at the same place, and drawn.
    ASSERT_TRUE(pump_until(
        [&] {
            auto h = run_js(view(), "return Math.ceil(document.getElementById('app').getBoundingClientRect().height);");
            return h && content_size().height == h->get<int>() * s && content_position() == PhysicalPosition{80, 240};
        },
        5s));
    // Drawn and composited over the desk: the lower pill's middle is dark, and the desk right
    // below it is shaded (a busy machine may take a while).
    const auto lower = screen_box(".pill[data-provider=codex]");
    const int lower_mid = (lower[0] + lower[2]) / 2;
    ASSERT_TRUE(pump_until(
        [&] {
            return darkness(lower_mid, (lower[1] + lower[3]) / 2) > 100 &&
                   darkness(lower_mid, lower[3] + 1) > 0;
        },
        10s))
        << "the obsidian pills are not on the screen";
    pump_until([] { return false; }, 300ms);
    screenshot("obsidian-over-light-desk");

    // Nothing is cut at the window's edge: its outermost pixels look like the desk beside them.
    auto outer = *window()->outer_position();
    auto size = *window()->outer_size();
    const int right = outer.x + size.width - 1;
    const int bottom = outer.y + size.height - 1;
    for (int x = outer.x; x <= right; x += 3) {
        EXPECT_LE(std::abs(darkness(x, outer.y) - darkness(x, outer.y - 1)), 1) << "top edge at " << x;
        EXPECT_LE(std::abs(darkness(x, bottom) - darkness(x, bottom + 1)), 1) << "bottom edge at " << x;
    }
    for (int y = outer.y; y <= bottom; y += 3) {
        EXPECT_LE(std::abs(darkness(outer.x, y) - darkness(outer.x - 1, y)), 1) << "left edge at " << y;
        EXPECT_LE(std::abs(darkness(right, y) - darkness(right + 1, y)), 1) << "right edge at " << y;
    }

    // Below the lower pill the shadow reaches past its box and fades out steadily.
    const auto pill = screen_box(".pill[data-provider=codex]");
    const int mid = (pill[0] + pill[2]) / 2;
    std::vector<int> below;
    for (int d = 1; pill[3] + d <= bottom; ++d) {
        below.push_back(darkness(mid, pill[3] + d));
    }
    ASSERT_FALSE(below.empty());
    EXPECT_GE(below.front(), 10) << "no shadow right below the pill";
    for (size_t i = 1; i < below.size(); ++i) {
        EXPECT_LE(below[i], below[i - 1] + 1) << "the shadow darkens again " << i << " px below";
    }
    EXPECT_LE(below.back(), 1) << "the shadow has not faded out at the window's edge";

    // Around the rounded lower corners: no square box. Just outside the corner, diagonally, the
    // desk is shaded by the shadow's round end, lighter than below the middle and fading out.
    for (int corner : {pill[0], pill[2]}) {
        const int out = corner == pill[0] ? -1 : 1;
        const int near = darkness(corner + out * 2 * s, pill[3] + 2 * s);
        const int far = darkness(corner + out * 10 * s, pill[3] + 10 * s);
        EXPECT_GT(near, 2) << "corner at " << corner;
        EXPECT_LT(near, below.front()) << "corner at " << corner;
        EXPECT_LT(far, near) << "corner at " << corner;
    }
}

TEST_F(PageFrame, PressesOnTheClearFrameReachTheWindowBelowAndThoseOnAPillTheWidget) {
    ASSERT_TRUE(run_js(view(), "window.__presses = 0;"
                               "document.addEventListener('mousedown', () => window.__presses++, true);"
                               "return true;"));
    auto presses = [&] {
        auto n = run_js(view(), "return window.__presses;");
        return n && n->is_number() ? n->get<int>() : -1;
    };
    auto click = [&](std::pair<int, int> p) {
        EXPECT_TRUE(move_pointer(p));
        EXPECT_TRUE(xdotool({"click", "1"}));
        pump_until([] { return false; }, 300ms);
    };
    const int s = static_cast<int>(*window()->scale_factor());
    auto outer = *window()->outer_position();
    const auto pill = screen_box(".pill[data-provider=claude]");
    // In the frame: its corner, beside the pill, and below the lower pill where its shadow is.
    const auto lower = screen_box(".pill[data-provider=codex]");
    const std::pair<int, int> frame_points[] = {
        {outer.x + 2 * s, outer.y + 2 * s},
        {pill[0] - 4 * s, (pill[1] + pill[3]) / 2},
        {(lower[0] + lower[2]) / 2, lower[3] + 6 * s},
    };
    for (auto p : frame_points) {
        const int before = desk_presses_;
        click(p);
        EXPECT_TRUE(pump_until([&] { return desk_presses_ == before + 1; }, 2s))
            << "the press at " << p.first << "," << p.second << " did not reach the window below";
    }
    EXPECT_EQ(presses(), 0) << "the widget took a press in its frame";

    const int desk = desk_presses_;
    click({(pill[0] + pill[2]) / 2, (pill[1] + pill[3]) / 2});
    EXPECT_TRUE(pump_until([&] { return presses() == 1; }, 2s)) << "the pill did not get its press";
    EXPECT_EQ(desk_presses_, desk);
}

// With the native context menu of the GTK menu service.
class PagePointerMenu : public PagePointer {
  protected:
    std::shared_ptr<MenuService> menus() override { return gtk::make_menu_service(shell_->gtk_main_thread()); }
    bool menu_open() {
        auto state = app_->find_state();
        if (!state || !state->menu.menu) {
            return false;
        }
        GtkMenu* menu = gtk::native_menu(*state->menu.menu);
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
    // grabbed point stays under the pointer. Positions are the content's, as saved.
    const PhysicalSize size = content_size();
    const PhysicalPosition start{std::min(300, 1280 - size.width - 60), 200};
    ASSERT_TRUE(place_content(start));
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
                auto at = content_position();
                return std::abs(at.x - (start.x + 40 * i)) <= 1 &&
                       std::abs(at.y - (start.y + 25 * i)) <= 1;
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
    ASSERT_TRUE(pump_until([&] { return !drag_active() && saved() == content_position(); }, 5s));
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
