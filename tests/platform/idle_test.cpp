/*
 * Checks the X11 idle source twice: with no usable display it must give NaN, and on a real display
 * its count must grow and then drop when xdotool, run as a child process, moves the pointer.
 */
#include "platform/idle.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "engine/process.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

// Any outcome other than an exit with a code becomes -1, so a comparison with 0 covers those too.
// An empty list throws from at(0).
int run(std::vector<std::string> args) {
    Command command;
    command.program = args.at(0);
    command.args.assign(args.begin() + 1, args.end());
    const RunResult r = run_to_exit(command, std::chrono::steady_clock::now() + 10s);
    return r.outcome == RunResult::Outcome::exited && r.status.code ? *r.status.code : -1;
}

TEST(X11Idle, NotANumberWithoutADisplay) {
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    std::optional<std::string> display;
    if (const char* d = std::getenv("DISPLAY")) {
        display = d;
    }
    ::setenv("DISPLAY", ":none", 1);
    const auto idle = make_x11_idle_source();
    EXPECT_TRUE(std::isnan(idle->seconds_since_last_input()));
    ::unsetenv("DISPLAY");
    EXPECT_TRUE(std::isnan(make_x11_idle_source()->seconds_since_last_input()));
    if (display) {
        ::setenv("DISPLAY", display->c_str(), 1);
    }
}

TEST(X11Idle, GrowsWithoutInputAndFallsAfterPointerMotion) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a display (scripts/with-display.sh)";
    }
    const auto idle = make_x11_idle_source();
    ASSERT_EQ(run({"/usr/bin/xdotool", "mousemove", "10", "10"}), 0);
    // Sleeps 0.2 s longer than the 1.0 s expected below, as slack for coarse timing.
    std::this_thread::sleep_for(1200ms);
    const double before = idle->seconds_since_last_input();
    ASSERT_FALSE(std::isnan(before));
    EXPECT_GE(before, 1.0);

    // A different point from the first move, so the pointer really travels.
    ASSERT_EQ(run({"/usr/bin/xdotool", "mousemove", "200", "150"}), 0);
    const double after = idle->seconds_since_last_input();
    EXPECT_LT(after, 0.5);
    EXPECT_GE(after, 0.0);
}

}  // namespace
}  // namespace vantor
