#include "host/context_menu.h"

#include <gtest/gtest.h>

#include "support/fake_menu.h"

namespace vantor {
namespace {

using test::FakeMenuService;
using K = MenuEntryKind;

MenuEntryState entry(K kind, std::string id, std::string text, bool enabled = true,
                     bool checked = false, std::vector<MenuEntryState> children = {}) {
    return MenuEntryState{kind,    std::move(id), std::move(text),
                          enabled, checked,       std::move(children)};
}

MenuEntryState separator() {
    return entry(K::separator, "", "");
}

TEST(ContextMenu, DefaultSettingsGiveTheTwelveEntriesInOrder) {
    auto menus = FakeMenuService::create();
    auto built = build_context_menu(*menus, default_settings(), false,
                                    toggle_label("CommandOrControl+Alt+M", true));
    ASSERT_TRUE(built) << built.error().message;
    const std::vector<MenuEntryState> expected = {
        entry(K::item, "toggle", "Show / hide widget\tCommandOrControl+Alt+M"),
        entry(K::item, "refresh", "Refresh now"),
        entry(K::item, "reset-position", "Reset widget position"),
        entry(K::submenu, "providers-menu", "Providers", true, false,
              {entry(K::check_item, "providers:auto", "Automatic (hide unavailable)", true, true),
               entry(K::check_item, "providers:both", "Both"),
               entry(K::check_item, "providers:claude", "Claude only"),
               entry(K::check_item, "providers:codex", "Codex only")}),
        entry(K::submenu, "claude-menu", "Claude account", true, false,
              {entry(K::item, "claude:connect", "Connect Claude account\xE2\x80\xA6"),
               entry(K::item, "claude:disconnect", "Disconnect", false),
               entry(K::check_item, "claude:code", "Use Claude Code login", true, true)}),
        entry(K::submenu, "wording-menu", "Wording", true, false,
              {entry(K::check_item, "wording:auto", "Theme default", true, true),
               entry(K::check_item, "wording:plain", "Plain (what's left, refill times)"),
               entry(K::check_item, "wording:technical", "Technical (used %, countdowns)")}),
        separator(),
        entry(K::check_item, "alerts", "Limit alerts", true, true),
        entry(K::check_item, "fade", "Fade when idle", true, true),
        entry(K::check_item, "autostart", "Start at login", true, false),
        separator(),
        entry(K::item, "quit", "Quit"),
    };
    auto entries = built->menu->entries();
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, expected);

    // Setup's creation order: the check items first, the menu last.
    const std::vector<std::string> order = {"alerts",
                                            "fade",
                                            "autostart",
                                            "providers-menu",
                                            "providers:auto",
                                            "providers:both",
                                            "providers:claude",
                                            "providers:codex",
                                            "wording-menu",
                                            "wording:auto",
                                            "wording:plain",
                                            "wording:technical",
                                            "claude:connect",
                                            "claude:disconnect",
                                            "claude:code",
                                            "claude-menu",
                                            "toggle",
                                            "refresh",
                                            "reset-position",
                                            "separator",
                                            "separator",
                                            "quit",
                                            "menu"};
    EXPECT_EQ(menus->created(), order);

    // The handles AppState keeps are the menu's own items, with their values in menu order.
    ASSERT_EQ(built->provider_items.size(), 4u);
    EXPECT_EQ(built->provider_items[2].first, ProviderDisplay::claude);
    ASSERT_EQ(built->wording_items.size(), 3u);
    EXPECT_EQ(built->wording_items[1].first, Wording::plain);
    ASSERT_TRUE(built->disconnect_item->set_enabled(true));
    EXPECT_TRUE(menus->item("claude:disconnect")->enabled);
    ASSERT_TRUE(built->autostart_item->set_checked(true));
    EXPECT_TRUE(menus->item("autostart")->checked);
}

TEST(ContextMenu, MarksFollowTheSettingsAndTheLaunchAtLoginState) {
    struct Case {
        ClaudeSource source;
        bool code_marked;
    };
    for (const Case& c :
         {Case{ClaudeSource::auto_, true}, Case{ClaudeSource::code, true},
          Case{ClaudeSource::web, false}, Case{ClaudeSource::disconnected, false}}) {
        Settings settings = default_settings();
        settings.alerts = false;
        settings.fade = false;
        settings.provider_display = ProviderDisplay::codex;
        settings.wording = Wording::technical;
        settings.claude_source = c.source;
        auto menus = FakeMenuService::create();
        auto built = build_context_menu(*menus, settings, true, toggle_label("", false));
        ASSERT_TRUE(built);
        auto mark = [&](const char* id) { return menus->item(id)->checked; };
        EXPECT_FALSE(mark("alerts"));
        EXPECT_FALSE(mark("fade"));
        EXPECT_TRUE(mark("autostart"));
        EXPECT_FALSE(mark("providers:auto"));
        EXPECT_TRUE(mark("providers:codex"));
        EXPECT_FALSE(mark("wording:auto"));
        EXPECT_TRUE(mark("wording:technical"));
        EXPECT_EQ(mark("claude:code"), c.code_marked) << claude_source_name(c.source);
        EXPECT_EQ(menus->item("toggle")->text, "Show / hide widget");
    }
}

TEST(ContextMenu, AFailedCreationReturnsItsErrorAndReleasesEverything) {
    for (const char* failing : {"alerts", "providers:codex", "wording-menu", "claude-menu",
                                "toggle", "separator", "quit", "menu"}) {
        auto menus = FakeMenuService::create();
        menus->fail_creation(failing, std::string("cannot make ") + failing);
        {
            auto built = build_context_menu(*menus, default_settings(), false, "Show");
            ASSERT_FALSE(built) << failing;
            EXPECT_EQ(built.error().message, std::string("cannot make ") + failing);
        }
        EXPECT_EQ(menus->alive(), 0u) << failing;
    }
}

TEST(ContextMenu, ToggleLabelHoldsTheHotkeyLabelVerbatim) {
    struct Case {
        std::string hotkey;
        bool registered;
        std::string label;
    };
    for (const Case& c : {
             Case{"CommandOrControl+Alt+M", true, "Show / hide widget\tCommandOrControl+Alt+M"},
             Case{"ctrl+ALT+m", true, "Show / hide widget\tctrl+ALT+m"},
             Case{"Ctrl+_&M", true, "Show / hide widget\tCtrl+_&M"},
             Case{"Hyper+M", false, "Show / hide widget"},
             Case{"", false, "Show / hide widget"},
         }) {
        EXPECT_EQ(toggle_label(c.hotkey, c.registered), c.label);
    }
}

}  // namespace
}  // namespace vantor
