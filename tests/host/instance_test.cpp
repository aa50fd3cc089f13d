/*
 * Covers what a second launch does to the running program, how its arguments are searched for the
 * reset request, and which filter decides on a navigation. A reset launch centres and shows the
 * window, raises a flag in the store and sends an event; the page then reads the flag with the
 * position and calls the reset command, which clears it. A plain launch shows the window and sends
 * the reveal event.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/instance.h"
#include "host/navigation_guard.h"
#include "host_fixture.h"

namespace vantor {
namespace {

using test::HostTest;

// The window of 480 x 58 centred on the work area (0, 40, 1280 x 680).
constexpr PhysicalPosition kCentred{400, 351};

class Instance : public HostTest {};

TEST_F(Instance, SecondLaunchWithResetCentresShowsAndLeavesTheFlagForThePage) {
    ASSERT_TRUE(main_->set_position({5, 5}));
    on_second_instance(*fx_->app, {"/usr/bin/vantor-customer", "x", "--reset-position"}, "/tmp");
    // The centre follows from the work area: x is (1280 - 480) / 2 = 400 and y is 40 + (680 - 58)
    // / 2 = 351.
    EXPECT_EQ(*main_->outer_position(), kCentred);
    EXPECT_TRUE(*main_->is_visible());
    EXPECT_TRUE(store_->reset_requested.load());
    EXPECT_EQ(event_names(), std::vector<std::string>{"reset-position"});
    EXPECT_EQ(call("get_widget_position"), R"({"ok":{"position":null,"reset":true}})");

    // The page carries the reset out: centred again, flag cleared, shown.
    ASSERT_TRUE(main_->set_position({5, 5}));
    EXPECT_EQ(call("reset_widget_position"), R"({"ok":null})");
    EXPECT_EQ(*main_->outer_position(), kCentred);
    EXPECT_FALSE(store_->reset_requested.load());
    EXPECT_EQ(main_->focus_count(), 0);
}

TEST_F(Instance, SecondPlainLaunchShowsAndRevealsEvenWhenVisible) {
    on_second_instance(*fx_->app, {"/usr/bin/vantor-customer"}, "/");
    EXPECT_TRUE(*main_->is_visible());
    // "--reset-position=1" is not the exact argument, so this counts as a plain launch, and it
    // sends a second event although the window is already visible.
    on_second_instance(*fx_->app, {"/usr/bin/vantor-customer", "--reset-position=1"}, "/");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"reveal-widget", "reveal-widget"}));
    EXPECT_FALSE(store_->reset_requested.load());
    EXPECT_EQ(main_->focus_count(), 0);
}

// When centring fails, the flag stays raised so that the request is not lost, and the window stays
// hidden.
TEST_F(Instance, AFailedCentringKeepsTheFlagAndDoesNotShow) {
    store_->reset_requested = true;
    main_->fail_next("center", "Could not find a monitor to centre the window on");
    EXPECT_EQ(call("reset_widget_position"),
              R"({"err":"Could not find a monitor to centre the window on"})");
    EXPECT_TRUE(store_->reset_requested.load());
    EXPECT_FALSE(*main_->is_visible());

    main_->fail_next("show", "Window is closed");
    EXPECT_EQ(call("show_widget"), R"({"err":"Window is closed"})");
}

class InstanceWithoutWindow : public HostTest {
  protected:
    InstanceWithoutWindow() : HostTest(false) {}
};

// With no window there is nothing to show or reveal, but a reset is still recorded in the store
// and announced by its event.
TEST_F(InstanceWithoutWindow, APlainSecondLaunchDoesNothingAndAResetStillRaisesTheFlag) {
    on_second_instance(*fx_->app, {"vantor-customer"}, "/");
    EXPECT_TRUE(event_names().empty());
    on_second_instance(*fx_->app, {"vantor-customer", "--reset-position"}, "/");
    EXPECT_TRUE(store_->reset_requested.load());
    EXPECT_EQ(event_names(), std::vector<std::string>{"reset-position"});
}

TEST(ResetArgument, ScanTable) {
    struct Case {
        std::vector<std::string> args;
        bool reset;
    };
    // The match is on whole strings. The last case needs the explicit length 18: 16 for the
    // option, one zero byte and "x". Built from a plain literal, the string would end at the zero
    // byte and match.
    const Case cases[] = {
        {{"vantor-customer"}, false},
        {{"vantor-customer", "--reset-position"}, true},
        {{"--reset-position"}, true},  // the program path is scanned too
        {{"vantor-customer", "\xff\xfe", "--reset-position", "--reset-position"}, true},
        {{"vantor-customer", "\xff--reset-position"}, false},
        {{"vantor-customer", "--Reset-Position"}, false},
        {{"vantor-customer", "--reset-position "}, false},
        {{"vantor-customer", std::string("--reset-position\0x", 18)}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_reset_argument(c.args), c.reset) << c.args.back();
    }
}

TEST(NavigationGuard, SignInLabelsGoToTheSignInFilterAndEveryOtherToTheAppFilter) {
    struct Case {
        const char* label;
        const char* url;
        bool allowed;
    };
    // The app-page filter here allows only its own marker address; the sign-in filter is real.
    const Case cases[] = {
        {"claude-connect", "https://claude.ai/login", true},
        {"claude-auth-7", "https://accounts.example.com/o", true},
        {"claude-auth-007", "https://claude.ai/", true},
        {"claude-auth-", "https://claude.ai/", false},
        {"claude-auth-1a", "https://claude.ai/", false},
        {"Claude-connect", "https://claude.ai/", false},
        {"main", "https://claude.ai/", false},
        {"main", "app-page", true},
        {"claude-connect", "app-page", false},
        {"claude-auth-1a", "app-page", true},
        {"", "app-page", true},
    };
    // The app filter accepts "app-page" alone, so the results show which filter decided: a
    // claude.ai address is refused for main and allowed for claude-connect. In the table a number
    // after "claude-auth-" makes a sign-in label, so 007 passes, while an empty suffix or 1a goes
    // to the app filter.
    auto guard = make_navigation_guard([](const std::string& url) { return url == "app-page"; });
    for (const auto& c : cases) {
        EXPECT_EQ(guard(c.label, c.url), c.allowed) << c.label << " " << c.url;
    }
    // A missing app-page filter refuses.
    EXPECT_FALSE(allow_navigation("main", "about:blank", nullptr));
}

}  // namespace
}  // namespace vantor
