/*
 * Runs setup_app on the real GTK menu and tray services and the X11 hotkey, then compares the menu
 * read back from the widgets with a table written out by hand. The settings come from a file that
 * is written before the app handle is made. Launch at login is a fake and the two background tasks
 * do nothing, so the table shows what setup alone produces.
 */
#include <gtest/gtest.h>

#include "harness.h"
#include "host/setup.h"
#include "host/tray_glyph.h"
#include "platform/gtk/gtk_menu.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/x11_hotkey.h"
#include "support/fake_desktop.h"

namespace vantor::test {
namespace {

using K = MenuEntryKind;

// The defaults describe an enabled, unmarked entry without children, so a row spells out only what
// differs: a lone false means disabled, and true, true means enabled and marked.
MenuEntryState entry(K kind, std::string id, std::string text, bool enabled = true,
                     bool checked = false, std::vector<MenuEntryState> children = {}) {
    return MenuEntryState{kind,    std::move(id), std::move(text),
                          enabled, checked,       std::move(children)};
}

// Setup on the real GTK menu, tray and X11 hotkey services, with settings from a file whose
// hotkey is written in its own way: the menu shows it as GTK writes accelerators.
TEST(SetupOnGtk, TheMenuModelAfterSetupIsTheMenuTable) {
    ASSERT_TRUE(open_display());
    TempDir dir;
    // These values can be traced in the table: "codex" marks Codex only, "plain" marks Plain,
    // alerts false leaves Limit alerts unmarked, and "web" leaves Use Claude Code login unmarked.
    // Fade is not in the file, so its mark comes from the defaults.
    write_file(dir / "config" / "settings.json",
               R"({"alerts": false, "hotkey": "ctrl+ALT+m", "provider_display": "codex",
                   "wording": "plain", "claude_source": "web"})");
    auto main = gtk::GtkMainThread::create();
    SetupContext context;
    context.arguments = {"/usr/bin/vantor-customer"};
    context.menus = gtk::make_menu_service(main);
    context.trays = gtk::make_tray_service(main);
    context.hotkey = gtk::make_x11_hotkey();
    // The fake reports launch at login as on, which is why Start at login is marked although the
    // file does not mention it.
    context.autostart = std::make_shared<FakeLaunchAtLogin>(true);
    context.tray_icon = tray_glyph();
    // Does nothing, so no saved sign-in is found and Disconnect is expected to stay disabled.
    context.tasks.check_saved_signin = [](std::shared_ptr<AppHandle>) {};
    context.tasks.start_refresh = [](std::string_view, std::shared_ptr<AppHandle>, RefreshSignal) {
    };
    AppServices services;
    services.config_dir = dir / "config";
    auto app = std::make_shared<AppHandle>(std::move(services));
    auto host = setup_app(app, context);
    ASSERT_TRUE(host) << host.error().message;

    const std::vector<MenuEntryState> expected = {
        entry(K::item, "toggle", "Show / hide widget\tCtrl+Alt+M"),
        entry(K::item, "refresh", "Refresh now"),
        entry(K::item, "reset-position", "Reset widget position"),
        entry(K::submenu, "providers-menu", "Providers", true, false,
              {entry(K::check_item, "providers:auto", "Automatic (hide unavailable)"),
               entry(K::check_item, "providers:both", "Both"),
               entry(K::check_item, "providers:claude", "Claude only"),
               entry(K::check_item, "providers:codex", "Codex only", true, true)}),
        entry(K::submenu, "claude-menu", "Claude account", true, false,
              {entry(K::item, "claude:connect", "Connect Claude account\xE2\x80\xA6"),
               entry(K::item, "claude:disconnect", "Disconnect", false),
               entry(K::check_item, "claude:code", "Use Claude Code login")}),
        entry(
            K::submenu, "wording-menu", "Wording", true, false,
            {entry(K::check_item, "wording:auto", "Theme default"),
             entry(K::check_item, "wording:plain", "Plain (what's left, refill times)", true, true),
             entry(K::check_item, "wording:technical", "Technical (used %, countdowns)")}),
        entry(K::separator, "", ""),
        entry(K::check_item, "alerts", "Limit alerts"),
        entry(K::check_item, "fade", "Fade when idle", true, true),
        entry(K::check_item, "autostart", "Start at login", true, true),
        entry(K::separator, "", ""),
        entry(K::item, "quit", "Quit"),
    };
    auto entries = app->state().menu.menu->entries();
    ASSERT_TRUE(entries);
    // Compares the whole tree at once: order, nesting, texts, enabled state and marks.
    EXPECT_EQ(*entries, expected);
    EXPECT_EQ(app->state().settings.copy().hotkey, "ctrl+ALT+m") << "the setting as written";
    EXPECT_EQ(*context.trays->find("main")->tooltip(), "Vantor");
    EXPECT_TRUE(app->state().menu.theme_items->lock()->empty())
        << "no Theme submenu before the page";
}

}  // namespace
}  // namespace vantor::test
