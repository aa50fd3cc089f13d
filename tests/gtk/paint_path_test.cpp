/*
 * Checks the choice between the GL and the CPU paint path in two ways. A table feeds paint_path
 * fixed values for transparency and version. A window test then asks for the path of the WebKitGTK
 * that is really loaded and compares it with the hardware acceleration policy found on the main
 * view.
 */
#include "platform/gtk/paint_path.h"

#include "harness.h"

namespace vantor::test {
namespace {

using gtk::PaintPath;

TEST(PaintPath, ByTransparencyAndWebKitVersion) {
    struct Case {
        bool transparent;
        unsigned major;
        unsigned minor;
        PaintPath path;
    };
    // Major and minor count together: 1.99 stays on GL although 99 is above 52, and 3.0 is on the
    // CPU although 0 is below it.
    const Case cases[] = {
        // Before 2.52 a transparent window needs GL: the CPU store blends partial repaints.
        {true, 2, 50, PaintPath::gl},
        {true, 2, 51, PaintPath::gl},
        {true, 1, 99, PaintPath::gl},
        {true, 2, 52, PaintPath::cpu},
        {true, 2, 54, PaintPath::cpu},
        {true, 3, 0, PaintPath::cpu},
        // An opaque window paints on the CPU everywhere.
        {false, 2, 50, PaintPath::cpu},
        {false, 2, 52, PaintPath::cpu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) +
                     (c.transparent ? " transparent" : " opaque"));
        EXPECT_EQ(gtk::paint_path(c.transparent, c.major, c.minor), c.path);
    }
}

TEST_F(ShellTest, TheTransparentMainWindowPaintsOnThePathOfTheRunningWebKit) {
    const PaintPath path = gtk::paint_path(true);
    ::testing::Test::RecordProperty("paint_path", path == PaintPath::gl ? "gl" : "cpu");
    std::printf("WebKitGTK %u.%u.%u: the transparent window paints on the %s path\n",
                webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(),
                path == PaintPath::gl ? "GL" : "CPU");
    const auto policy =
        webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(main_view()));
    if (path == PaintPath::cpu) {
        EXPECT_EQ(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    } else {
        // Only NEVER is ruled out, so the GL path may use either of the other policies.
        EXPECT_NE(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
}

}  // namespace
}  // namespace vantor::test
