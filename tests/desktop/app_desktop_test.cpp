// The real program on this process's own display: the hotkey, the tray icon under a tray host,
// the menu's "Start at login" and "Quit".

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/app_binary.h"
#include "support/private_display.h"
#include "support/temp_dir.h"

// After the test headers: Xlib's macros (None, Bool, Status) clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vantor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_program(args);
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The top-level windows of the display, as the X server has them now.
class Screen {
  public:
    Screen() : display_(XOpenDisplay(nullptr)) {
        // Windows come and go between a query and the next look at them.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Screen() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    Display* display() const { return display_; }

    // The mapped top-level window with this title, or 0.
    ::Window titled(const std::string& title) {
        ::Window found = 0;
        each([&](::Window w, const XWindowAttributes&) {
            char* name = nullptr;
            if (XFetchName(display_, w, &name) != 0 && name != nullptr) {
                if (title == name) {
                    found = w;
                }
                XFree(name);
            }
        });
        return found;
    }
    bool viewable(::Window w) {
        XWindowAttributes a{};
        return w != 0 && XGetWindowAttributes(display_, w, &a) != 0 && a.map_state == IsViewable;
    }
    // The tray host's panel once it holds an icon.
    std::optional<Geometry> tray_panel() {
        std::optional<Geometry> found;
        each([&](::Window w, const XWindowAttributes& a) {
            XClassHint hint{};
            if (XGetClassHint(display_, w, &hint) != 0) {
                if (hint.res_class != nullptr && std::string(hint.res_class) == "trayer" &&
                    a.map_state == IsViewable && holds_icon(w)) {
                    found = Geometry{a.x, a.y, a.width, a.height};
                }
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        });
        return found;
    }
    // Mapped override-redirect windows of some size: menus and tooltips.
    std::vector<Geometry> popups() {
        std::vector<Geometry> out;
        each([&](::Window, const XWindowAttributes& a) {
            if (a.override_redirect && a.map_state == IsViewable && a.width > 20 && a.height > 20) {
                out.push_back(Geometry{a.x, a.y, a.width, a.height});
            }
        });
        return out;
    }

  private:
    // Whether an embedded icon sits mapped in the panel.
    bool holds_icon(::Window panel) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        bool found = false;
        if (XQueryTree(display_, panel, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a{};
                found = found || (XGetWindowAttributes(display_, children[i], &a) != 0 &&
                                  a.map_state == IsViewable && a.width >= 16);
            }
            if (children != nullptr) {
                XFree(children);
            }
        }
        return found;
    }
    void each(const std::function<void(::Window, const XWindowAttributes&)>& fn) {
        ::Window root = DefaultRootWindow(display_);
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) {
            return;
        }
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display_, children[i], &a) != 0) {
                fn(children[i], a);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    Display* display_;
};

// The program in a home of its own, on a session bus of its own, with no Claude credentials
// and no Codex on PATH.
class RunningApp {
  public:
    explicit RunningApp(const fs::path& home) {
        const std::string binary = app_binary();
        const fs::path runtime = home / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::vector<std::string> env = {
            "DISPLAY=" + std::string(std::getenv("DISPLAY")),
            "HOME=" + home.string(),
            "PATH=/usr/bin:/bin",
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "GDK_BACKEND=x11",
            "NO_AT_BRIDGE=1",
            "LANG=C.UTF-8",
        };
        pid_ = fork();
        if (pid_ == 0) {
            // A group of its own: the bus daemon and the program stop together with it.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::vector<char*> envp;
            for (auto& e : env) {
                envp.push_back(e.data());
            }
            envp.push_back(nullptr);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            const char* argv[] = {"dbus-run-session", "--", binary.c_str(), nullptr};
            execve("/usr/bin/dbus-run-session", const_cast<char**>(argv), envp.data());
            _exit(127);
        }
    }
    ~RunningApp() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            if (!wait_for([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s)) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            // What is left of the group (the program after the bus daemon went) ends too.
            kill(-pid_, SIGKILL);
        }
    }
    // The exit status once it ended within the limit, else -1.
    int wait_exit(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

class AppDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(screen_.display(), nullptr);
        XSynchronize(screen_.display(), True);
    }
    void TearDown() override { stop_program(trayer_); }

    void start_tray_host() {
        trayer_ = start_program({"trayer", "--edge", "top", "--align", "right", "--height", "32",
                                 "--widthtype", "request", "--transparent", "false"});
    }
    // Starts the program and waits for its widget to be shown by the page.
    std::unique_ptr<RunningApp> start_app() {
        auto app = std::make_unique<RunningApp>(home_.path());
        EXPECT_TRUE(wait_for([&] { return screen_.viewable(screen_.titled("Vantor")); }, 40s))
            << "the widget never showed";
        widget_ = screen_.titled("Vantor");
        return app;
    }
    bool widget_shown() { return screen_.viewable(widget_); }
    // Clicks the centre of the tray icon.
    void click_tray(const char* button) {
        std::optional<Geometry> panel;
        ASSERT_TRUE(wait_for([&] { return (panel = screen_.tray_panel()).has_value(); }))
            << "no tray icon";
        if (!tray_settled_) {
            // The icon's window is mapped a moment before it takes input.
            std::this_thread::sleep_for(500ms);
            tray_settled_ = true;
        }
        const Geometry p = *panel;
        xdotool({"mousemove", std::to_string(p.x + p.width / 2), std::to_string(p.y + p.height / 2),
                 "click", button});
    }
    // Opens the menu from the tray, then types the keys into it.
    Geometry menu_keys(const std::vector<std::string>& keys) {
        click_tray("3");
        std::vector<Geometry> popups;
        EXPECT_TRUE(wait_for([&] { return !(popups = screen_.popups()).empty(); }, 5s))
            << "the menu did not open";
        std::this_thread::sleep_for(200ms);
        std::vector<std::string> args = {"key", "--delay", "100"};
        args.insert(args.end(), keys.begin(), keys.end());
        if (!keys.empty()) {
            xdotool(args);
            std::this_thread::sleep_for(300ms);
        }
        return popups.empty() ? Geometry{} : popups.front();
    }

    TempDir home_;
    Screen screen_;
    pid_t trayer_ = -1;
    ::Window widget_ = 0;
    bool tray_settled_ = false;
};

TEST_F(AppDesktopTest, TheHotkeyTogglesTheWidgetAndAHeldChordTogglesOnce) {
    auto app = start_app();
    ASSERT_TRUE(widget_shown());
    xdotool({"key", "ctrl+alt+m"});
    EXPECT_TRUE(wait_for([&] { return !widget_shown(); }, 5s));
    xdotool({"key", "ctrl+alt+m"});
    EXPECT_TRUE(wait_for([&] { return widget_shown(); }, 5s));

    // Held for well past the key-repeat delay: one toggle.
    xdotool({"keydown", "ctrl+alt+m", "sleep", "1.5", "keyup", "ctrl+alt+m"});
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(widget_shown());
}

TEST_F(AppDesktopTest, UnderATrayHostClicksToggleOpenTheMenuAndTheTooltipShowsTheSummary) {
    start_tray_host();
    auto app = start_app();
    ASSERT_TRUE(widget_shown());
    click_tray("1");
    EXPECT_TRUE(wait_for([&] { return !widget_shown(); }, 5s)) << "left click hides";
    std::this_thread::sleep_for(600ms);  // past the double-click time
    click_tray("1");
    EXPECT_TRUE(wait_for([&] { return widget_shown(); }, 5s)) << "left click shows";

    std::this_thread::sleep_for(600ms);
    const Geometry menu = menu_keys({});
    EXPECT_GT(menu.height, 200) << "the twelve entries";
    run_program({"import", "-window", "root", (home_ / "tray-menu.png").string()});
    xdotool({"key", "Escape"});
    EXPECT_TRUE(wait_for([&] { return screen_.popups().empty(); }, 5s));
    EXPECT_TRUE(widget_shown()) << "a right click never toggles";

    // Resting on the icon shows the tooltip: the product line and, once both providers have
    // published, a line and a message line for each (no credentials, no Codex).
    const std::optional<Geometry> panel = screen_.tray_panel();
    ASSERT_TRUE(panel);
    xdotool({"mousemove", "0", "400"});
    std::this_thread::sleep_for(300ms);
    xdotool({"mousemove", std::to_string(panel->x + panel->width / 2),
             std::to_string(panel->y + panel->height / 2)});
    std::vector<Geometry> tips;
    EXPECT_TRUE(wait_for([&] { return !(tips = screen_.popups()).empty(); }, 10s));
    if (!tips.empty()) {
        run_program({"import", "-window", "root", (home_ / "tray-tooltip.png").string()});
        fs::copy_file(home_ / "tray-tooltip.png", "/tmp/vantor-tray-tooltip.png",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(home_ / "tray-menu.png", "/tmp/vantor-tray-menu.png",
                      fs::copy_options::overwrite_existing);
        EXPECT_GT(tips.front().height, 70) << "several lines, not the start-up \"Vantor\"";
    }
}

TEST_F(AppDesktopTest, StartAtLoginWritesAndRemovesTheAutostartEntryAndAFailureRevertsIt) {
    start_tray_host();
    auto app = start_app();
    const fs::path autostart = home_ / ".config" / "autostart";
    const fs::path entry = autostart / "vantor.desktop";
    // "Start at login" is the second entry from the bottom.
    const std::vector<std::string> choose = {"Up", "Up", "Return"};

    menu_keys(choose);
    ASSERT_TRUE(wait_for([&] { return fs::exists(entry); }, 5s)) << "not enabled";
    const std::string text = read_file(entry);
    EXPECT_NE(text.find("Exec=\"" + fs::canonical(app_binary()).string() + "\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    menu_keys(choose);
    ASSERT_TRUE(wait_for([&] { return !fs::exists(entry); }, 5s)) << "not disabled";

    // Enabling fails while the folder is a regular file; the mark goes back to unmarked, so
    // the next choice enables again once the way is clear.
    fs::remove_all(autostart);
    write_file(autostart, "in the way");
    menu_keys(choose);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_file(autostart), "in the way");
    fs::remove(autostart);
    menu_keys(choose);
    EXPECT_TRUE(wait_for([&] { return fs::exists(entry); }, 5s))
        << "the failed enable left the item marked";
    EXPECT_FALSE(fs::exists(home_ / ".config" / "dev.pellwick.vantor.customer" / "settings.json"))
        << "settings untouched";
}

TEST_F(AppDesktopTest, QuitExitsZeroAndAChordHeldElsewhereLeavesTheToggleWithoutItsColumn) {
    start_tray_host();
    int with_column = 0;
    {
        auto app = start_app();
        with_column = menu_keys({}).width;
        xdotool({"key", "Up", "Return"});  // "Quit", the last entry
        EXPECT_EQ(app->wait_exit(10s), 0);
    }
    ASSERT_TRUE(wait_for([&] { return screen_.titled("Vantor") == 0; }, 5s));

    // Another client holds the chord before the program starts.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_m), ControlMask | Mod1Mask, DefaultRootWindow(other),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    auto app = start_app();
    const int without_column = menu_keys({}).width;
    run_program({"import", "-window", "root", "/tmp/vantor-menu-no-hotkey.png"});
    xdotool({"key", "Escape"});
    EXPECT_LT(without_column, with_column - 60)
        << "the toggle label kept its hotkey column: " << without_column << " vs " << with_column;
    xdotool({"key", "ctrl+alt+m"});
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(widget_shown()) << "no hotkey registered";
    XCloseDisplay(other);
    menu_keys({"Up", "Return"});
    EXPECT_EQ(app->wait_exit(10s), 0);
}

}  // namespace
}  // namespace vantor::test
