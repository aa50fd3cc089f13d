/*
 * Checks that a tooltip handle bound to a tray id does nothing, without an error, until that icon
 * exists, and afterwards changes that icon alone.
 */
#include <gtest/gtest.h>

#include "support/fake_desktop.h"

namespace vantor {
namespace {

TEST(TrayTooltipById, FollowsTheIconWithTheIdOnceItExists) {
    auto trays = std::make_shared<test::FakeTrayService>();
    auto tooltip = tray_tooltip_by_id(trays, "main");
    EXPECT_TRUE(tooltip->set_tooltip("before the icon")) << "no icon: nothing, no error";

    // Built first, so a handle that simply took the first icon would fail the last check.
    TrayOptions other;
    other.id = "other";
    other.tooltip = "Other";
    ASSERT_TRUE(trays->build(other));
    TrayOptions main;
    main.id = "main";
    main.tooltip = "Vantor";
    ASSERT_TRUE(trays->build(main));
    EXPECT_EQ(*trays->icon("main")->tooltip(), "Vantor");

    // The line break and the UTF-8 middle dots must arrive unchanged.
    ASSERT_TRUE(tooltip->set_tooltip("Vantor\nclaude \xC2\xB7 short 12% \xC2\xB7 long --"));
    EXPECT_EQ(*trays->icon("main")->tooltip(),
              "Vantor\nclaude \xC2\xB7 short 12% \xC2\xB7 long --");
    EXPECT_EQ(*trays->icon("other")->tooltip(), "Other");
}

}  // namespace
}  // namespace vantor
