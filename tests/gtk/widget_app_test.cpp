// The real program under Xvfb with a session bus: its first window, single instance, second
// launch, fatal start-up errors, and exit.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "config/configuration.h"
#include "harness.h"
#include "support/app_binary.h"
#include "support/app_program.h"
#include "support/private_display.h"

// After the test headers: Xlib defines macros (None, Bool) that clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantor::test {
namespace {

using namespace std::chrono_literals;

// A session bus of the test's own, so that instances of tests running beside it never meet.
class PrivateBus {
  public:
    // The daemon prints its address to descriptor 1, which the child has made the write end of the
    // pipe. With --nofork the daemon keeps the forked process id, so pid_ is the process to stop
    // later. If anything fails the address stays empty, and the tests assert that it is not.
    PrivateBus() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nosyslog",
                   "--print-address=1", static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit leaves without running the exit handlers copied
            // from the test process.
            _exit(127);
        }
        // The parent must close its copy of the write end, or the loop below would never see the
        // end of the pipe if the child died without printing a line.
        close(fds[1]);
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(fds[0]);
        address_ = line;
    }
    ~PrivateBus() {
        // After a failed pipe or fork pid_ is -1, and kill with -1 would signal every process the
        // user may signal. The wait afterwards reaps the child.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

// Top-level X windows titled "Vantor" of one process.
class Screen {
  public:
    // A null name makes Xlib take the display from DISPLAY. Tests with a display of their own pass
    // its name.
    explicit Screen(const char* name = nullptr) : display_(XOpenDisplay(name)) {}
    ~Screen() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    ::Window find(pid_t pid) {
        ::Window root = DefaultRootWindow(display_);
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        ::Window found = 0;
        Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) {
            return 0;
        }
        // Looks only at direct children of the root and stops at the first match. Unmapped windows
        // are in the list too, so a hidden widget is found as well. The title alone is not enough,
        // since several instances can share the display; the process id decides.
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* title = nullptr;
            bool named = XFetchName(display_, children[i], &title) && title != nullptr &&
                         std::string(title) == "Vantor";
            if (title != nullptr) {
                XFree(title);
            }
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (named &&
                XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) == Success &&
                data != nullptr) {
                // Xlib hands out properties of format 32 as an array of long, whatever the size of
                // long is, hence the cast to unsigned long.
                if (items == 1 &&
                    *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid)) {
                    found = children[i];
                }
                XFree(data);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    // Zeros (IsUnmapped) when the window is gone.
    XWindowAttributes attributes(::Window window) {
        XWindowAttributes a{};
        if (window != 0) {
            XGetWindowAttributes(display_, window, &a);
        }
        return a;
    }

    // The defaults describe an unmapped window and are what geometry() returns for a window that
    // is 0 or cannot be queried.
    struct Geometry {
        bool mapped = false;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    Geometry geometry(::Window window) {
        XWindowAttributes a{};
        Geometry g;
        if (window == 0 || !XGetWindowAttributes(display_, window, &a)) {
            return g;
        }
        ::Window child = 0;
        // The attributes give a position relative to the parent window, so the origin of the
        // window is translated to root coordinates.
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &g.x, &g.y,
                              &child);
        g.mapped = a.map_state == IsViewable;
        g.width = a.width;
        g.height = a.height;
        return g;
    }
    // Waits for the process's widget to be mapped and its geometry to hold still for 300 ms.
    std::optional<Geometry> settled(pid_t pid, std::chrono::milliseconds limit = 30s) {
        ::Window window = 0;
        // Starts out unmapped, so the first mapped sample is only recorded and starts the clock.
        // Any later change of place, size or mapping starts it again, and success needs equal
        // samples over at least 300 ms.
        Geometry last;
        auto still_since = std::chrono::steady_clock::now();
        bool ok = pump_until(
            [&] {
                // The window is looked up until it exists and then kept, so a widget that is
                // hidden and shown again is followed by the same id.
                if (window == 0) {
                    window = find(pid);
                }
                Geometry g = geometry(window);
                auto now = std::chrono::steady_clock::now();
                if (!g.mapped || g.x != last.x || g.y != last.y || g.width != last.width ||
                    g.height != last.height || !last.mapped) {
                    last = g;
                    still_since = now;
                    return false;
                }
                return now - still_since >= 300ms;
            },
            limit);
        return ok ? std::optional<Geometry>(last) : std::nullopt;
    }

  private:
    Display* display_;
};

// Uses the default GDK display of the test process itself, so it fits only programs started on
// that same display.
GdkRectangle work_area() {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    return area;
}

// The clear frame around the widget's content in the window, in pixels (the app runs unscaled).
int frame() {
    return main_window_definition().input_inset;
}

// Waits until the widget of `pid` holds still centred on the work area and the page has saved
// that place (its content's, inside the window's clear frame); its geometry then.
std::optional<Screen::Geometry> centred_and_saved(Screen& screen, pid_t pid, const TempDir& home) {
    const GdkRectangle area = work_area();
    const auto file = home / ".config/dev.pellwick.vantor.customer/.window-state.json";
    std::optional<Screen::Geometry> result;
    pump_until(
        [&] {
            auto g = screen.settled(pid, 5s);
            // One pixel of tolerance absorbs the rounding of halves: in a work area 1280 wide that
            // starts at 0, a window 480 wide belongs at 400, and 399 to 401 pass.
            if (!g || std::abs(g->x - (area.x + (area.width - g->width) / 2)) > 1 ||
                std::abs(g->y - (area.y + (area.height - g->height) / 2)) > 1) {
                return false;
            }
            auto saved = read_small_file(file);
            // The characters after each number are part of the search, so that a saved 4001 does
            // not pass for 400. This relies on the format of the file, with x followed by a comma
            // and y by a line end. With the window at 400 and a frame of 10 the text looked for is
            // "x": 410 and a comma.
            if (saved &&
                saved->find("\"x\": " + std::to_string(g->x + frame()) + ",") !=
                    std::string::npos &&
                saved->find("\"y\": " + std::to_string(g->y + frame()) + "\n") !=
                    std::string::npos) {
                result = g;
            }
            return result.has_value();
        },
        30s);
    return result;
}

TEST(App, StartsWithTheWidgetWindowHiddenAndQuitsCleanly) {
    ASSERT_TRUE(open_display());
    TempDir home;
    ASSERT_TRUE(std::filesystem::exists(app_binary()));
    AppProgram app(home);
    Screen screen;
    ::Window window = 0;
    bool appeared = pump_until(
        [&] {
            window = screen.find(app.pid());
            return window != 0;
        },
        30s);
    XWindowAttributes attributes{};
    // The attributes must be read while the program runs, because the window disappears with it.
    if (appeared) {
        attributes = screen.attributes(window);
    }

    // Stopped before the first assertion on the window, so a missing window still yields an exit
    // code. A code of 0 shows that the program handles SIGTERM and does not die from it.
    kill(app.pid(), SIGTERM);
    auto code = app.wait_exit(30s);
    ASSERT_TRUE(code) << "the app did not stop";
    ASSERT_TRUE(appeared) << "no window titled Vantor";
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    EXPECT_EQ(attributes.width, 480);
    EXPECT_EQ(attributes.height, 58);
    EXPECT_EQ(*code, 0) << "ended by a signal or with an error: " << app.stderr_text();
    EXPECT_TRUE(std::filesystem::is_directory(home.path() /
                                              ".local/share/dev.pellwick.vantor.customer/webkit"));
}

TEST(WidgetApp, ASecondLaunchWithResetCentresTheFirstAndExitsAtOnce) {
    ASSERT_TRUE(open_display());
    TempDir home;
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // Both launches get the same bus and the same home, which is how the second one can meet the
    // first.
    const std::map<std::string, std::optional<std::string>> env = {
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    AppProgram first(home, {}, env);
    Screen screen;
    auto start = screen.settled(first.pid());
    ASSERT_TRUE(start) << "the widget never showed: " << first.stderr_text();
    const GdkRectangle area = work_area();
    // A precondition of the test: if the widget already started in the centre, finding it there
    // later would prove nothing about the reset.
    ASSERT_GT(std::abs(start->x - (area.x + (area.width - start->width) / 2)), 1)
        << "the widget starts where it was placed, not centred";

    const auto launched = std::chrono::steady_clock::now();
    AppProgram second(home, {"--reset-position"}, env);
    auto code = second.wait_exit(10s);
    const auto took = std::chrono::steady_clock::now() - launched;
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << second.stderr_text();
    // The wait above merely bounds a hang. This is the real limit: the second launch hands over
    // and leaves without starting a widget of its own.
    EXPECT_LT(took, 2s);

    // Centred by the host, then fitted, centred again and saved by the page.
    auto centred = centred_and_saved(screen, first.pid(), home);
    ASSERT_TRUE(centred) << first.stderr_text();
    EXPECT_TRUE(centred->mapped);

    kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait_exit(10s), 0);
}

TEST(WidgetApp, StartingWithResetPositionShowsTheWidgetCentred) {
    ASSERT_TRUE(open_display());
    TempDir home;
    // A saved place far from the centre, which the reset replaces.
    ASSERT_TRUE(write_file_atomic(home / ".config/dev.pellwick.vantor.customer/.window-state.json",
                                  R"({"main":{"x":3,"y":4}})"));
    PrivateBus bus;
    AppProgram app(home, {"--reset-position"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    Screen screen;
    EXPECT_TRUE(centred_and_saved(screen, app.pid(), home)) << app.stderr_text();
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(10s), 0);
}

TEST(WidgetApp, WithoutASessionBusTheProcessRunsAsTheOnlyInstance) {
    ASSERT_TRUE(open_display());
    TempDir home;
    // An empty optional stands for a variable to take out of the environment. Both programs share
    // one home, so it is the lack of a bus that lets them run side by side.
    AppProgram alone(home, {}, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    Screen screen;
    EXPECT_TRUE(screen.settled(alone.pid())) << alone.stderr_text();
    // A later launch has nobody to hand over to: it runs its own widget.
    AppProgram other(home, {}, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    EXPECT_TRUE(screen.settled(other.pid())) << other.stderr_text();
    for (AppProgram* p : {&alone, &other}) {
        kill(p->pid(), SIGTERM);
        EXPECT_EQ(p->wait_exit(10s), 0);
    }
}

// A display and a session bus of the test's own: keys and pointer clicks reach only this widget.
class WidgetOnItsOwnDisplay : public ::testing::Test {
  protected:
    // The display and the bus are members and have been started by the time this runs, so only
    // their success is checked here. The screen connection needs the display's name and is
    // therefore opened last.
    void SetUp() override {
        ASSERT_TRUE(open_display());
        ASSERT_TRUE(display_.ok());
        ASSERT_FALSE(bus_.address().empty());
        env_ = {{"DISPLAY", display_.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
        screen_ = std::make_unique<Screen>(display_.name().c_str());
    }
    int xdotool(std::vector<std::string> args) {
        // Goes through env so that the keys and clicks reach the private display and not the one
        // in the test's own environment.
        args.insert(args.begin(), {"env", "DISPLAY=" + display_.name(), "xdotool"});
        return run_program(args);
    }

    TempDir home_;
    PrivateDisplay display_;
    PrivateBus bus_;
    std::map<std::string, std::optional<std::string>> env_;
    // Declared after display_ and so destroyed before it: the connection is closed while the
    // display still exists.
    std::unique_ptr<Screen> screen_;
};

TEST_F(WidgetOnItsOwnDisplay, APlainSecondLaunchShowsTheWidgetTheHotkeyHid) {
    AppProgram first(home_, {}, env_);
    auto shown = screen_->settled(first.pid());
    ASSERT_TRUE(shown) << first.stderr_text();
    ::Window window = screen_->find(first.pid());
    ASSERT_EQ(xdotool({"key", "ctrl+alt+m"}), 0);
    EXPECT_TRUE(pump_until([&] { return !screen_->geometry(window).mapped; }, 5s))
        << "the hotkey did not hide the widget";

    AppProgram second(home_, {}, env_);
    // The second launch ends by itself, so the widget that comes back below must belong to the
    // first process, at the place it had before it was hidden.
    EXPECT_EQ(second.wait_exit(10s), 0);
    auto again = screen_->settled(first.pid(), 10s);
    ASSERT_TRUE(again) << "the second launch did not bring the widget back";
    EXPECT_EQ(again->x, shown->x);
    EXPECT_EQ(again->y, shown->y);
}

TEST_F(WidgetOnItsOwnDisplay, ACloseRequestHidesTheWidgetAndTheHotkeyShowsItAgainInPlace) {
    AppProgram app(home_, {}, env_);
    auto shown = screen_->settled(app.pid());
    ASSERT_TRUE(shown) << app.stderr_text();
    const ::Window window = screen_->find(app.pid());

    // What a window manager sends for Alt+F4 or a close button.
    Display* wm = XOpenDisplay(display_.name().c_str());
    ASSERT_NE(wm, nullptr);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(wm, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    // A WM_PROTOCOLS message names the protocol in its first value and carries a timestamp in the
    // second. Sent with an empty event mask, it goes to the client that created the window.
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(wm, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(wm, window, False, NoEventMask, &close);
    XFlush(wm);
    XCloseDisplay(wm);
    EXPECT_TRUE(pump_until([&] { return !screen_->geometry(window).mapped; }, 5s))
        << "the close request did not hide the widget";
    // The search covers unmapped windows too, so the same id shows that the widget was hidden and
    // not destroyed or made anew.
    EXPECT_EQ(screen_->find(app.pid()), window) << "the widget window was destroyed";

    ASSERT_EQ(xdotool({"key", "ctrl+alt+m"}), 0);
    auto again = screen_->settled(app.pid(), 10s);
    ASSERT_TRUE(again) << "the hotkey did not bring the widget back";
    EXPECT_EQ(again->x, shown->x);
    EXPECT_EQ(again->y, shown->y);
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(10s), 0);
}

TEST_F(WidgetOnItsOwnDisplay, QuitFromTheContextMenuEndsAtOnceWithCodeZero) {
    AppProgram app(home_, {}, env_);
    auto shown = screen_->settled(app.pid());
    ASSERT_TRUE(shown) << app.stderr_text();
    // Both refresh tasks run from setup on; give them their first reading.
    pump_until([] { return false; }, 1500ms);
    // Clicks with the right button 20 pixels inside the content, past the clear frame, at half the
    // height of the window. For a window at x 400 with a frame of 10 that is x 430.
    ASSERT_EQ(xdotool({"mousemove", std::to_string(shown->x + frame() + 20),
                       std::to_string(shown->y + shown->height / 2), "click", "3"}),
              0);
    // The menu needs time to open and take the keyboard before the next key is sent. With no entry
    // chosen yet, Up goes to the last one.
    pump_until([] { return false; }, 700ms);
    // "Quit" is the menu's last entry.
    ASSERT_EQ(xdotool({"key", "Up"}), 0);
    const auto chosen = std::chrono::steady_clock::now();
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    auto code = app.wait_exit(10s);
    ASSERT_TRUE(code) << "Quit did not end the program";
    EXPECT_EQ(*code, 0) << app.stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - chosen, 2s);
}

// The windows of a display wherever they sit: a reparenting window manager puts top-level
// windows into frames, and a tray host embeds its icons.
class WindowTree {
  public:
    explicit WindowTree(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        // Windows come and go between a query and the next look at them.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~WindowTree() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool ok() const { return display_ != nullptr; }

    // Whether a client owns the selection (a window manager WM_S0, a tray _NET_SYSTEM_TRAY_S0,
    // a compositing manager _NET_WM_CM_S0).
    bool owned(const char* selection) {
        return XGetSelectionOwner(display_, XInternAtom(display_, selection, False)) != 0;
    }
    // A viewable window of the process below the root, and whether one sits inside the tray
    // host's window.
    bool shows(pid_t pid, const char* title) {
        // All three conditions must hold for one window, because a window manager's frame can be
        // viewable while belonging to another process.
        return any(DefaultRootWindow(display_), [&](::Window w) {
            return pid_of(w) == pid && title_of(w) == title && viewable(w);
        });
    }
    bool tray_holds(pid_t pid) {
        // Two nested searches: the outer one finds a window of the tray host by its class, the
        // inner one looks below it for a window that carries the id of the program.
        return any(DefaultRootWindow(display_), [&](::Window w) {
            return class_of(w) == "trayer" &&
                   any(w, [&](::Window icon) { return pid_of(icon) == pid && viewable(icon); });
        });
    }

  private:
    // Searches depth first below top, without testing top itself, and stops at the first match. A
    // window that went away during the walk cannot be queried and counts as having no children.
    bool any(::Window top, const std::function<bool(::Window)>& match) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, top, &root, &parent, &children, &count) == 0) {
            return false;
        }
        bool found = false;
        for (unsigned i = 0; i < count && !found; ++i) {
            found = match(children[i]) || any(children[i], match);
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }
    bool viewable(::Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, w, &a) != 0 && a.map_state == IsViewable;
    }
    pid_t pid_of(::Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Stays -1 for a window without the property, which no running program has as its id.
        pid_t pid = -1;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), 0, 1,
                               False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data != nullptr) {
            if (items == 1) {
                pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
            }
            XFree(data);
        }
        return pid;
    }
    std::string title_of(::Window w) {
        char* name = nullptr;
        std::string title;
        if (XFetchName(display_, w, &name) != 0 && name != nullptr) {
            title = name;
            XFree(name);
        }
        return title;
    }
    std::string class_of(::Window w) {
        XClassHint hint{};
        std::string out;
        if (XGetClassHint(display_, w, &hint) != 0) {
            out = hint.res_class != nullptr ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return out;
    }

    Display* display_;
};

// What a start prints on standard error: no GTK critical or warning with a window manager and
// a tray host beside it, and one line about the missing compositing manager exactly when the
// screen is not composited (the transparent window is then drawn black).
TEST_F(WidgetOnItsOwnDisplay, AStartPrintsNoGtkCriticalAndSaysOnceWhenNothingComposites) {
    // Kept with its line end, so the count further down is one of complete lines.
    const std::string compositing_line =
        "Vantor needs a compositing manager for its transparent window: none runs on this "
        "screen, so the widget shows as a black rectangle.\n";
    struct Case {
        const char* name;
        bool window_manager;
        bool compositor;
    };
    const Case cases[] = {
        {"openbox, xcompmgr and trayer", true, true},
        {"xcompmgr and trayer, no window manager", false, true},
        {"trayer alone, nothing composites", false, false},
    };
    WindowTree tree(display_.name());
    ASSERT_TRUE(tree.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Started first and stopped last, as on a desktop.
        std::vector<pid_t> desktop;
        // Owning the selection is the sign that a helper is ready. Waiting for it matters most for
        // the compositor: a widget started too early would find none and print the line that the
        // test counts.
        auto start = [&](std::vector<std::string> argv, const char* selection) {
            argv.insert(argv.begin(), {"env", "DISPLAY=" + display_.name()});
            desktop.push_back(start_program(argv));
            return pump_until([&] { return tree.owned(selection); }, 10s);
        };
        if (c.window_manager) {
            ASSERT_TRUE(start({"openbox"}, "WM_S0")) << "openbox did not start";
        }
        if (c.compositor) {
            ASSERT_TRUE(start({"xcompmgr", "-n"}, "_NET_WM_CM_S0")) << "xcompmgr did not start";
        }
        ASSERT_TRUE(start({"trayer", "--edge", "top", "--align", "right", "--height", "32",
                           "--widthtype", "request", "--transparent", "false"},
                          "_NET_SYSTEM_TRAY_S0"))
            << "trayer did not start";

        TempDir home;
        AppProgram app(home, {}, env_);
        // The widget and its tray icon must both be visible at the same moment. The whole tree is
        // searched because openbox puts the widget into a frame and the tray puts the icon into
        // its own window.
        const bool shown = pump_until(
            [&] { return tree.shows(app.pid(), "Vantor") && tree.tray_holds(app.pid()); }, 30s);
        // The tray icon's embedding and the widget's first configure and map are over.
        pump_until([] { return false; }, 1500ms);
        // The program ends before its desktop does, so the loss of the tray or the compositor
        // cannot add to its output. The helpers then stop in reverse order of their start: trayer,
        // xcompmgr, openbox.
        kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.wait_exit(10s), 0);
        for (auto it = desktop.rbegin(); it != desktop.rend(); ++it) {
            stop_program(*it);
        }

        const std::string text = app.stderr_text();
        EXPECT_TRUE(shown) << "the widget or its tray icon never showed: " << text;
        for (const char* fault : {"CRITICAL", "Gtk-WARNING", "Gdk-WARNING"}) {
            EXPECT_EQ(text.find(fault), std::string::npos) << text;
        }
        size_t lines = 0;
        // Each search starts one character past the last hit, so a repeated line is counted again
        // and would fail the test. Only the case with trayer alone expects 1; the other two expect
        // 0.
        for (size_t at = text.find(compositing_line); at != std::string::npos;
             at = text.find(compositing_line, at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, c.compositor ? 0u : 1u) << text;
    }
}

TEST(WidgetApp, NoDisplayOrNoHomeIsAFatalStartUpError) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        const char* error;
    };
    // The first case removes the Wayland variable as well, so that GTK has no second kind of
    // display to fall back on. The second keeps the display, so the program gets as far as looking
    // for its directories.
    const Case cases[] = {
        {"no display",
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
         "error while running Vantor: Could not open the display\n"},
        {"no home",
         {{"HOME", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
         "error while running Vantor: Could not resolve the application data directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        AppProgram program(home, {}, c.env);
        auto code = program.wait_exit(30s);
        ASSERT_TRUE(code);
        // The exact code 1 tells a reported start-up error from a clean exit with 0. The message
        // is searched for within the text, so other output around it is allowed.
        EXPECT_EQ(*code, 1) << "ended by a signal or another path";
        const std::string text = program.stderr_text();
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace vantor::test
