// The real widget page in WebKitGTK with the real host behind it: the shell on the embedded page
// files, the command dispatcher and the setup step, as the app starts them. Under GDK_SCALE=2
// too (the suite name puts it in the scaled run), where physical and logical pixels differ.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "page_app.h"
#include "platform/gtk/gtk_menu.h"
#include "platform/gtk/paint_path.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace vantor::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The alpha the web view has written at a physical pixel of the window (its own 32-bit
// content, before the compositor blends it over the desktop); -1 when it cannot be read.
int alpha_at(GtkWindow* window, int x, int y) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    XImage* image = XGetImage(display, GDK_WINDOW_XID(gdk), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return -1;
    }
    const int alpha =
        image->depth == 32 ? static_cast<int>((XGetPixel(image, 0, 0) >> 24) & 0xff) : -1;
    XDestroyImage(image);
    return alpha;
}

bool checked(MenuItemHandle& item) {
    auto mark = item.is_checked();
    return mark && *mark;
}

class PageAppGeometry : public PageAppTest {
  protected:
    void SetUp() override {
        Parts parts;
        parts.menus = [this] { return gtk::make_menu_service(shell_->gtk_main_thread()); };
        ASSERT_TRUE(start_page_app(std::move(parts)));
    }
    void TearDown() override { stop_page_app(); }

    // The theme's check item of the "Theme" submenu, once the page has registered the themes.
    std::shared_ptr<MenuItemHandle> theme_item(const std::string& id) {
        auto state = app_->find_state();
        if (!state) {
            return nullptr;
        }
        auto items = state->menu.theme_items->copy();
        for (const auto& [theme, item] : items) {
            if (theme == id) {
                return item;
            }
        }
        return nullptr;
    }

    // The #app box in CSS pixels, each side rounded up.
    std::pair<int, int> app_box() {
        auto box = run_js(view(),
                          "const r = document.getElementById('app').getBoundingClientRect();"
                          "return [Math.ceil(r.width), Math.ceil(r.height)];");
        EXPECT_TRUE(box && box->is_array());
        return box && box->is_array() ? std::pair{(*box)[0].get<int>(), (*box)[1].get<int>()}
                                      : std::pair{0, 0};
    }
};

TEST_F(PageAppGeometry, StartsMappedAtTheContentSizeWithItsFontsAndSavesThePosition) {
    ASSERT_TRUE(wait_for_page(view(), "document.body.dataset.theme === 'powerline-led'", 30s));
    // Shown by the page's last start-up step.
    ASSERT_TRUE(pump_until([&] { return shown(); }, 30s));
    ASSERT_TRUE(pump_until([&] { return fs::exists(config_file(".window-state.json")); }, 10s));

    auto scale = window()->scale_factor();
    ASSERT_TRUE(scale);
    if (const char* forced = std::getenv("GDK_SCALE")) {
        EXPECT_EQ(*scale, std::atof(forced));
    }
    auto [width, height] = app_box();
    EXPECT_GT(width, 100);
    EXPECT_GT(height, 10);
    // The window is the #app box inside its clear frame, and #app sits inside that frame.
    ASSERT_TRUE(pump_until(
        [&] {
            auto size = content_size();
            return size.width == static_cast<int>(std::lround(width * *scale)) &&
                   size.height == static_cast<int>(std::lround(height * *scale));
        },
        10s))
        << "window " << window()->outer_size()->width << "x" << window()->outer_size()->height
        << ", #app " << width << "x" << height << " at scale " << *scale;
    auto corner = run_js(view(),
                         "const r = document.getElementById('app').getBoundingClientRect();"
                         "return [r.left, r.top];");
    ASSERT_TRUE(corner);
    EXPECT_EQ(*corner, json::array({frame_px() / *scale, frame_px() / *scale}));

    // The saved position is that of the content, where the pills are on screen.
    const PhysicalPosition position = content_position();
    json placement = read_json(config_file(".window-state.json"));
    EXPECT_EQ(placement["main"]["x"], position.x) << placement.dump();
    EXPECT_EQ(placement["main"]["y"], position.y) << placement.dump();

    // Every face the page declares loads from the page's own files under its policy.
    auto fonts = run_js(
        view(),
        "const faces = [...document.fonts];"
        "await Promise.allSettled(faces.map((f) => f.load()));"
        "return {count: faces.length,"
        " failed: faces.filter((f) => f.status !== 'loaded').map((f) => f.family + ' ' + f.weight),"
        " mono: document.fonts.check('400 12px \"JetBrains Mono\"') &&"
        "       document.fonts.check('700 12px \"JetBrains Mono\"'),"
        " caveat: document.fonts.check('500 14px Caveat')};",
        30s);
    ASSERT_TRUE(fonts);
    EXPECT_GE((*fonts)["count"].get<int>(), 14);
    EXPECT_EQ((*fonts)["failed"], json::array()) << fonts->dump();
    EXPECT_EQ((*fonts)["mono"], true);
    EXPECT_EQ((*fonts)["caveat"], true);
}

TEST_F(PageAppGeometry, ThemeChosenFromTheMenuIsAppliedSavedAndRefitted) {
    ASSERT_TRUE(pump_until([&] { return shown(); }, 30s));
    std::shared_ptr<MenuItemHandle> nixie;
    ASSERT_TRUE(pump_until([&] { return (nixie = theme_item("nixie")) != nullptr; }, 10s))
        << "the page registered no themes";
    auto powerline = theme_item("powerline-led");
    ASSERT_NE(powerline, nullptr);
    EXPECT_TRUE(checked(*powerline));
    auto before = app_box();

    // The user picks the item: GTK activates the real menu item of the "Theme" submenu.
    GtkWidget* widget = gtk::native_widget(*nixie);
    ASSERT_NE(widget, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(widget));
    ASSERT_TRUE(wait_for_page(view(), "document.body.dataset.theme === 'nixie'", 10s));
    EXPECT_EQ(read_json(config_file("settings.json"))["theme"], "nixie");
    EXPECT_TRUE(checked(*nixie));
    EXPECT_FALSE(checked(*powerline));

    // The nixie pills are taller: the window follows the new content size.
    auto scale = *window()->scale_factor();
    std::pair<int, int> after;
    ASSERT_TRUE(pump_until(
        [&] {
            after = app_box();
            auto size = content_size();
            return after != before &&
                   size.height == static_cast<int>(std::lround(after.second * scale)) &&
                   size.width == static_cast<int>(std::lround(after.first * scale));
        },
        10s));
    EXPECT_GT(after.second, before.second);
}

// A faded widget is translucent over the clear window. Repainting a part of it must replace
// the old pixels, not blend over them: otherwise every update of a text or a gauge makes that
// part more opaque (and a pill's outer shadow turns into a dark bar).
TEST_F(PageAppGeometry, RepaintsOfTranslucentPartsReplaceThePixelsBelow) {
    ASSERT_TRUE(pump_until([&] { return shown(); }, 30s));
    // On whichever path the running WebKitGTK gets.
    const bool cpu = gtk::paint_path(true) == gtk::PaintPath::cpu;
    RecordProperty("paint_path", cpu ? "cpu" : "gl");
    const auto policy =
        webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view()));
    ASSERT_EQ(policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, cpu);
    auto point =
        run_js(view(),
               "const app = document.getElementById('app');"
               "app.style.transition = 'none';"
               "app.style.opacity = '0.4';"
               "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
               "const r = document.querySelector('.pill .head').getBoundingClientRect();"
               "return [Math.round(r.right - 4), Math.round(r.top + r.height / 2)];");
    ASSERT_TRUE(point && point->is_array());
    const double scale = *window()->scale_factor();
    const int x = static_cast<int>(std::lround((*point)[0].get<int>() * scale));
    const int y = static_cast<int>(std::lround((*point)[1].get<int>() * scale));
    pump_until([] { return false; }, 300ms);
    const int before = alpha_at(window()->gtk_window(), x, y);
    ASSERT_GT(before, 40) << "the head is drawn at " << x << "," << y;
    ASSERT_LT(before, 200) << "the faded widget is translucent";

    // Each step repaints the whole Claude pill and waits for the frame.
    auto repainted = run_js(view(),
                            "const pill = document.querySelector('.pill');"
                            "for (let i = 0; i < 24; i++) {"
                            "  pill.style.color = i % 2 ? 'rgb(1, 2, 3)' : 'rgb(3, 2, 1)';"
                            "  await new Promise((r) => setTimeout(r, 40));"
                            "}"
                            "pill.style.color = '';"
                            "return true;",
                            30s);
    ASSERT_TRUE(repainted);
    pump_until([] { return false; }, 300ms);
    EXPECT_NEAR(alpha_at(window()->gtk_window(), x, y), before, 8);
}

}  // namespace
}  // namespace vantor::test
