/*
 * Tests the GTK tray icon with and without a tray host, and the tinting of its image. The fixture
 * makes the main thread, the menu service, a one-entry menu and the tray service in that order,
 * since build hands the finished menu to the icon. Tray events are turned into short strings in
 * events_, so a click can be compared as an exact sequence. Clicks come from xdotool and reach the
 * icon only while trayer has it embedded and GTK is being pumped.
 */
#include "platform/gtk/gtk_tray.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "host/tray_glyph.h"
#include "platform/gtk/gtk_menu.h"
#include "support/private_display.h"

// GTK marks GtkStatusIcon as deprecated; without this each use of it would give a compiler
// warning.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vantor::test {
namespace {

// The enum values index the two tables directly, so the words must stay in the order of the
// enumerators. A left press gives "click left down".
std::string describe(const TrayEvent& e) {
    static const char* kinds[] = {"click", "double", "enter", "move", "leave"};
    static const char* buttons[] = {"left", "middle", "right"};
    return std::string(kinds[static_cast<int>(e.kind)]) + " " +
           buttons[static_cast<int>(e.button)] + (e.state == ButtonState::up ? " up" : " down");
}

class GtkTrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(open_display());
        main_ = gtk::GtkMainThread::create();
        menus_ = gtk::make_menu_service(main_);
        auto menu = menus_->create_menu();
        ASSERT_TRUE(menu);
        menu_ = *menu;
        auto item = menus_->create_item("quit", "Quit", true);
        ASSERT_TRUE(menu_->append(*item));
        trays_ = gtk::make_tray_service(main_);
    }
    void TearDown() override {
        stop_program(trayer_);
        // Gives GTK a moment to handle the loss of the tray host before the fixture's members are
        // destroyed.
        pump_until([] { return false; }, 20ms);
    }

    // Returns null after recording a failure, so callers must check the pointer before using it.
    std::shared_ptr<TrayIcon> build(std::string id = "main") {
        TrayOptions options;
        options.id = std::move(id);
        options.tooltip = "Vantor";
        options.menu = menu_;
        options.on_event = [this](const TrayEvent& e) { events_.push_back(describe(e)); };
        options.icon = tray_glyph();
        options.icon_is_template = true;
        auto icon = trays_->build(std::move(options));
        EXPECT_TRUE(icon) << (icon ? "" : icon.error().message);
        return icon ? *icon : nullptr;
    }

    // Runs xdotool and pumps GTK until it is done.
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const pid_t pid = start_program(args);
        int status = 0;
        pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10s);
        pump_until([] { return false; }, 150ms);
    }

    std::shared_ptr<gtk::GtkMainThread> main_;
    std::shared_ptr<MenuService> menus_;
    std::shared_ptr<ContextMenu> menu_;
    std::shared_ptr<TrayService> trays_;
    std::vector<std::string> events_;
    // Stays -1 in tests that start no tray host; TearDown passes it to stop_program either way.
    pid_t trayer_ = -1;
};

TEST_F(GtkTrayTest, WithoutATrayHostTheIconIsBuiltAndKeepsItsTooltip) {
    auto icon = build();
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(gtk_status_icon_is_embedded(gtk::native_status_icon(*icon)));
    EXPECT_EQ(*icon->tooltip(), "Vantor");
    EXPECT_EQ(trays_->find("main"), icon);
    EXPECT_EQ(trays_->find("other"), nullptr);
    TrayOptions again;
    again.id = "main";
    again.icon = tray_glyph();
    EXPECT_FALSE(trays_->build(again)) << "the id is taken";

    // Publication sets it from a worker through the lookup by id; plain text, several lines.
    auto tooltip = tray_tooltip_by_id(trays_, "main");
    const std::string text =
        "Vantor\nclaude \xC2\xB7 short 40% \xC2\xB7 long 12%\n<b>not markup</b> & co";
    std::atomic<bool> done{false};
    std::thread worker([&] {
        (void)tooltip->set_tooltip(text);
        done = true;
    });
    // The tooltip is set through the main loop, so this thread must pump while the worker runs and
    // join only afterwards.
    const bool finished = pump_until([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(*icon->tooltip(), text);
    GtkStatusIcon* native = gtk::native_status_icon(*icon);
    // GTK returns a new string here, which the caller has to free.
    gchar* markup = gtk_status_icon_get_tooltip_markup(native);
    // Set as text: GTK escapes it into the markup it shows.
    EXPECT_NE(std::string(markup), text);
    g_free(markup);
}

TEST_F(GtkTrayTest, UnderATrayHostClicksReachTheHandlerAndTheRightButtonOpensTheMenu) {
    trayer_ = start_program({"trayer", "--edge", "top", "--align", "right", "--height", "32",
                             "--widthtype", "request", "--transparent", "false"});
    auto icon = build();
    ASSERT_NE(icon, nullptr);
    GtkStatusIcon* native = gtk::native_status_icon(*icon);
    // Embedding happens between two processes and takes a while, so the icon is not usable
    // straight after build.
    ASSERT_TRUE(pump_until([&] { return gtk_status_icon_is_embedded(native) != FALSE; }, 20s))
        << "trayer did not embed the icon";
    GdkRectangle area{};
    // The geometry can be missing or still a placeholder just after embedding; clicks aimed from
    // it would miss, so wait for a real size at a place on the screen.
    ASSERT_TRUE(pump_until([&] {
        return gtk_status_icon_get_geometry(native, nullptr, &area, nullptr) && area.width > 8 &&
               area.y >= 0;
    }));
    pump_until([] { return false; }, 300ms);
    // Aims at the middle of the icon: an area starting at 1000 and 32 wide gives 1016.
    const std::string x = std::to_string(area.x + area.width / 2);
    const std::string y = std::to_string(area.y + area.height / 2);
    run_program({"import", "-window", "root", "/tmp/vantor-tray.png"});

    xdotool({"mousemove", x, y, "click", "1"});
    EXPECT_EQ(events_, (std::vector<std::string>{"click left down", "click left up"}));

    events_.clear();
    pump_until([] { return false; }, 700ms);  // past the double-click time
    // GDK reports the second press twice, first as a plain press and then as a double click, so
    // two clicks give five events and not four.
    xdotool({"mousemove", x, y, "click", "--repeat", "2", "--delay", "60", "1"});
    EXPECT_EQ(events_,
              (std::vector<std::string>{"click left down", "click left up", "click left down",
                                        "double left down", "click left up"}));

    events_.clear();
    GtkWidget* menu = GTK_WIDGET(gtk::native_menu(*menu_));
    xdotool({"mousemove", x, y, "click", "3"});
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu) != FALSE; }, 5s));
    // Only the first event is checked: once the menu is open it takes the pointer, so the release
    // may not reach the icon.
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.front(), "click right down");
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu) == FALSE; }, 5s));
}

TEST(TrayIconImage, TheTemplateShapeTakesTheThemeForeground) {
    ASSERT_TRUE(open_display());
    const RgbaImage& glyph = tray_glyph();
    // With white as the foreground every colour byte must become 255, so any colour left over from
    // the glyph would show.
    const GdkRGBA white{1, 1, 1, 1};
    GdkPixbuf* tinted = gtk::make_icon_pixbuf(glyph, true, white);
    ASSERT_NE(tinted, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(tinted), 32);
    const guchar* px = gdk_pixbuf_get_pixels(tinted);
    const int stride = gdk_pixbuf_get_rowstride(tinted);
    size_t shaped = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // GdkPixbuf rows may be padded, so they are stepped by the stride, while the glyph's
            // rows are packed. For x 1 and y 1 the glyph's alpha is at (32 + 1) * 4 + 3 = 135.
            const guchar* p = px + y * stride + x * 4;
            const uint8_t alpha = glyph.rgba[static_cast<size_t>((y * 32 + x) * 4 + 3)];
            ASSERT_EQ(p[3], alpha);
            ASSERT_EQ(p[0], 255);
            shaped += alpha > 0 ? 1 : 0;
        }
    }
    // Keeps the loop from passing on an empty glyph, where each alpha would match at zero.
    EXPECT_GT(shaped, 100u);
    g_object_unref(tinted);

    // A light theme gives a dark foreground, a dark theme a light one.
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE,
                 nullptr);
    const GdkRGBA light = gtk::theme_foreground();
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    const GdkRGBA dark = gtk::theme_foreground();
    auto luminance = [](const GdkRGBA& c) { return 0.3 * c.red + 0.59 * c.green + 0.11 * c.blue; };
    EXPECT_LT(luminance(light), 0.5);
    EXPECT_GT(luminance(dark), 0.5);
    // These settings are shared by the whole process, so the dark preference is switched off
    // again.
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);

    // A 32 by 32 RGBA image needs 4096 bytes. With only 100 the result must be null, not a read
    // past the end of the vector.
    RgbaImage broken{32, 32, std::vector<uint8_t>(100)};
    EXPECT_EQ(gtk::make_icon_pixbuf(broken, true, white), nullptr);
}

}  // namespace
}  // namespace vantor::test

G_GNUC_END_IGNORE_DEPRECATIONS
