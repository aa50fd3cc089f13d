/*
 * Starts the built program as a child process with an empty home directory and watches it from
 * outside over a separate X connection. The test polls find_window until the child's window
 * exists, copies its attributes, then sends SIGTERM and reaps the child. The verdicts on the
 * window come after the reaping, so a missing or wrong window does not leave the process running.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"

// After the test headers: Xlib defines macros (None, Bool) that clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vantor::test {
namespace {

// The top-level X window that process `pid` titled `name`, or 0.
::Window find_window(Display* display, pid_t pid, const char* name) {
    ::Window root = DefaultRootWindow(display);
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    // Only direct children of the root are searched, not windows nested deeper.
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* title = nullptr;
        bool named = XFetchName(display, children[i], &title) && title != nullptr &&
                     std::string(title) == name;
        if (title != nullptr) {
            XFree(title);
        }
        // A title alone is not enough, since another process may use the same one; the pid
        // property settles it.
        if (!named) {
            continue;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) == Success &&
            data != nullptr) {
            // Xlib hands back 32-bit items as an array of unsigned long, even where long has 64
            // bits, hence the cast.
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

TEST(App, StartsWithTheWidgetWindowHiddenAndQuitsCleanly) {
    ASSERT_TRUE(open_display());
    TempDir home;
    const std::string binary = std::string(VANTOR_BINARY_DIR) + "/src/app/vantor";
    ASSERT_TRUE(std::filesystem::exists(binary));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With both XDG variables gone, data falls back to .local/share under this home, where the
        // last check looks.
        setenv("HOME", home.path().c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers copied from the test
        // process, and 127 fails the status check below.
        _exit(127);
    }
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ::Window window = 0;
    bool appeared = pump_until(
        [&] {
            window = find_window(display, pid, "Vantor");
            return window != 0;
        },
        30s);
    XWindowAttributes attributes{};
    if (appeared) {
        // Read while the child still runs, because its window disappears with it.
        XGetWindowAttributes(display, window, &attributes);
    }
    XCloseDisplay(display);

    kill(pid, SIGTERM);
    int status = 0;
    pid_t reaped = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            // WNOHANG makes waitpid return 0 while the child is alive, so the polling goes on.
            reaped = waitpid(pid, &status, WNOHANG);
            return reaped == pid;
        },
        30s))
        << "the app did not stop";
    ASSERT_TRUE(appeared) << "no window titled Vantor";
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    EXPECT_EQ(attributes.width, 480);
    EXPECT_EQ(attributes.height, 58);
    // A process killed by the signal itself would fail here; the program has to catch SIGTERM and
    // exit with 0.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::is_directory(home.path() /
                                              ".local/share/dev.pellwick.vantor.customer/webkit"));
}

}  // namespace
}  // namespace vantor::test
