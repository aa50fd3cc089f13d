#include "host/menu_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/menu_fixture.h"

namespace vantor {
namespace {

using test::JournalEntry;
using test::MenuHost;

// Produces the expected file content with the settings' own writer; if that fails, the placeholder
// text makes the comparison fail too.
std::string bytes_of(const Settings& s) {
    auto text = settings_to_text(s);
    return text ? *text : std::string("<unwritable>");
}

// Keeps the events and drops the mark entries. The prefix has 6 characters, so "event fade false"
// becomes "fade false".
std::vector<std::string> events_of(const std::vector<JournalEntry>& journal) {
    std::vector<std::string> out;
    for (const auto& e : journal) {
        if (e.what.starts_with("event ")) {
            out.push_back(e.what.substr(6));
        }
    }
    return out;
}

TEST(MenuEvents, IdTableAgainstMarksFileAndEvents) {
    struct Case {
        std::string id;
        // Expected afterwards.
        std::vector<bool> providers;   // auto, both, claude, codex
        std::vector<bool> wordings;    // auto, plain, technical
        std::vector<bool> themes;      // nixie, powerline-led
        std::optional<Settings> file;  // none: settings.json never written
        std::vector<std::string> events;
    };
    const std::vector<bool> p_auto{true, false, false, false};
    const std::vector<bool> w_auto{true, false, false};
    const std::vector<bool> t_start{false, true};
    auto with = [](auto change) {
        Settings s = default_settings();
        change(s);
        return std::optional<Settings>(s);
    };
    const std::vector<Case> cases = {
        {"providers:claude",
         {false, false, true, false},
         w_auto,
         t_start,
         with([](Settings& s) { s.provider_display = ProviderDisplay::claude; }),
         {"provider-display \"claude\""}},
        // Choosing the marked entry: the menu unmarks it first, the handler marks it again.
        {"providers:auto",
         p_auto,
         w_auto,
         t_start,
         with([](Settings&) {}),
         {"provider-display \"auto\""}},
        {"providers:Claude", p_auto, w_auto, t_start, std::nullopt, {}},
        {"providers:", p_auto, w_auto, t_start, std::nullopt, {}},
        {"wording:plain",
         p_auto,
         {false, true, false},
         t_start,
         with([](Settings& s) { s.wording = Wording::plain; }),
         {"wording \"plain\""}},
        {"wording:technical",
         p_auto,
         {false, false, true},
         t_start,
         with([](Settings& s) { s.wording = Wording::technical; }),
         {"wording \"technical\""}},
        {"wording:bogus", p_auto, w_auto, t_start, std::nullopt, {}},
        {"wording:Plain", p_auto, w_auto, t_start, std::nullopt, {}},
        {"theme:nixie",
         p_auto,
         w_auto,
         {true, false},
         with([](Settings& s) { s.theme = "nixie"; }),
         {"theme \"nixie\""}},
        {"theme:",
         p_auto,
         w_auto,
         {false, false},
         with([](Settings& s) { s.theme = ""; }),
         {"theme \"\""}},
        {"theme:unknown",
         p_auto,
         w_auto,
         {false, false},
         with([](Settings& s) { s.theme = "unknown"; }),
         {"theme \"unknown\""}},
        {"theme:Nixie",
         p_auto,
         w_auto,
         {false, false},
         with([](Settings& s) { s.theme = "Nixie"; }),
         {"theme \"Nixie\""}},
        {"alerts", p_auto, w_auto, t_start, with([](Settings& s) { s.alerts = false; }), {}},
        {"fade",
         p_auto,
         w_auto,
         t_start,
         with([](Settings& s) { s.fade = false; }),
         {"fade false"}},
        {"nonsense", p_auto, w_auto, t_start, std::nullopt, {}},
        {"Quit", p_auto, w_auto, t_start, std::nullopt, {}},
        {"refresh ", p_auto, w_auto, t_start, std::nullopt, {}},
        {"", p_auto, w_auto, t_start, std::nullopt, {}},
        {"theme", p_auto, w_auto, t_start, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        MenuHost h;
        h.add_themes({"nixie", "powerline-led"}, "powerline-led");
        if (!h.menus->choose(c.id)) {
            on_menu_event(h.host, c.id);  // ids that are no item still reach the handler
        }
        EXPECT_EQ(MenuHost::marks(h.state->menu.provider_items), c.providers);
        EXPECT_EQ(MenuHost::marks(h.state->menu.wording_items), c.wordings);
        EXPECT_EQ(MenuHost::marks(*h.state->menu.theme_items->lock()), c.themes);
        if (c.file) {
            EXPECT_EQ(test::read_file(h.settings_file()), bytes_of(*c.file));
            EXPECT_EQ(h.state->settings.copy(), *c.file);
        } else {
            EXPECT_FALSE(std::filesystem::exists(h.settings_file()));
            EXPECT_EQ(h.state->settings.copy(), default_settings());
        }
        EXPECT_EQ(events_of(h.journal()), c.events);
        EXPECT_EQ(h.resets + h.quits, 0);
        EXPECT_FALSE(h.claude_signal.take_pending());
    }
}

TEST(MenuEvents, MarksComeFirstThenTheSaveThenTheEvent) {
    MenuHost h;
    ASSERT_TRUE(h.menus->choose("providers:claude"));
    Settings saved = default_settings();
    saved.provider_display = ProviderDisplay::claude;
    const std::string after = bytes_of(saved);
    // The menu's own flip of the chosen item is no mark set from code; the handler's four are.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"mark providers:auto 0", ""},
        {"mark providers:both 0", ""},
        {"mark providers:claude 1", ""},
        {"mark providers:codex 0", ""},
        {"event provider-display \"claude\"", after},
    };
    // Pairs each entry with the file text at that moment: empty beside the four marks, since
    // nothing was saved yet, and the new content beside the event.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const JournalEntry& e : h.journal()) {
        seen.emplace_back(e.what, e.file);
    }
    EXPECT_EQ(seen, expected);

    // A later choice: the event sees the new file, the marks still the old one.
    h.log->clear();
    ASSERT_TRUE(h.menus->choose("fade"));
    saved.fade = false;
    // The menu has already flipped the fade item and the handler sets no mark for it, so the event
    // is the only entry.
    ASSERT_EQ(h.journal().size(), 1u);
    EXPECT_EQ(h.journal()[0].what, "event fade false");
    EXPECT_EQ(h.journal()[0].file, bytes_of(saved));
}

TEST(MenuEvents, AFailedSaveKeepsTheNewValueLiveAndStillSendsTheEvent) {
    test::TempDir dir;
    // A plain file stands where the parent of the config directory should be, so the directory
    // cannot be created and the save fails.
    const auto blocker = test::write_file(dir / "blocker", "not a directory");
    MenuHost h(default_settings(), false, blocker / "config");
    ASSERT_TRUE(h.menus->choose("wording:technical"));
    EXPECT_EQ(h.state->settings.copy().wording, Wording::technical);
    EXPECT_EQ(events_of(h.journal()), std::vector<std::string>{"wording \"technical\""});
    EXPECT_EQ(test::read_file(blocker), "not a directory");
}

TEST(MenuEvents, UnreadableMarksFallBackAsSpecifiedPerItem) {
    // Alerts and fade take an unreadable mark as marked; autostart takes it as unmarked.
    Settings start = default_settings();
    start.alerts = false;
    start.fade = false;
    // The launch-at-login service starts enabled. Its unreadable mark counts as unmarked, so the
    // choice asks to disable it; the other two count as marked, so their settings become true.
    MenuHost h(start, true);
    h.menus->fail_mark_reads("alerts");
    h.menus->fail_mark_reads("fade");
    h.menus->fail_mark_reads("autostart");
    ASSERT_TRUE(h.menus->choose("alerts"));
    ASSERT_TRUE(h.menus->choose("fade"));
    ASSERT_TRUE(h.menus->choose("autostart"));
    const Settings now = h.state->settings.copy();
    EXPECT_TRUE(now.alerts);
    EXPECT_TRUE(now.fade);
    EXPECT_EQ(h.autostart->calls(), std::vector<std::string>{"disable"});
    EXPECT_EQ(events_of(h.journal()), std::vector<std::string>{"fade true"});
}

TEST(MenuEvents, StartAtLoginSwitchesTheServiceAndRevertsTheMarkOnFailure) {
    struct Case {
        bool enabled_before;
        bool failing;
        bool mark_after;
        bool enabled_after;
        std::string call;
    };
    for (const Case& c :
         {Case{false, false, true, true, "enable"}, Case{true, false, false, false, "disable"},
          Case{false, true, false, false, "enable"}, Case{true, true, true, true, "disable"}}) {
        SCOPED_TRACE(c.call + (c.failing ? " failing" : ""));
        MenuHost h(default_settings(), c.enabled_before);
        if (c.failing) {
            h.autostart->fail(c.call);
        }
        ASSERT_TRUE(h.menus->choose("autostart"));
        EXPECT_EQ(h.menus->item("autostart")->checked, c.mark_after);
        EXPECT_EQ(h.autostart->enabled(), c.enabled_after);
        EXPECT_EQ(h.autostart->calls(), std::vector<std::string>{c.call});
        EXPECT_FALSE(std::filesystem::exists(h.settings_file())) << "settings untouched";
        EXPECT_TRUE(h.journal().empty() || h.journal().size() == 1) << "at most the revert";
        EXPECT_TRUE(events_of(h.journal()).empty());
    }
    // Without a launch-at-login service the switch fails the same way.
    MenuHost h;
    h.host.autostart = nullptr;
    ASSERT_TRUE(h.menus->choose("autostart"));
    EXPECT_FALSE(h.menus->item("autostart")->checked);
}

TEST(MenuEvents, ActionItemsReachTheirTargets) {
    MenuHost h;
    ASSERT_TRUE(h.menus->choose("refresh"));
    EXPECT_TRUE(h.claude_signal.take_pending());
    EXPECT_TRUE(h.codex_signal.take_pending());
    ASSERT_TRUE(h.menus->choose("refresh"));
    ASSERT_TRUE(h.menus->choose("refresh"));
    EXPECT_TRUE(h.claude_signal.take_pending());
    // take_pending() clears what it reports, and the signal does not count: two choices leave one
    // pending wake, not two.
    EXPECT_FALSE(h.claude_signal.take_pending()) << "two choices while busy wake once";

    ASSERT_TRUE(h.menus->choose("reset-position"));
    EXPECT_EQ(h.resets, 1);
    ASSERT_TRUE(h.menus->choose("quit"));
    EXPECT_EQ(h.quits, 1);
    EXPECT_FALSE(std::filesystem::exists(h.settings_file())) << "quit saves nothing";

    ASSERT_TRUE(h.menus->choose("toggle"));
    EXPECT_EQ(h.window->calls(), std::vector<std::string>{"show"});
    EXPECT_EQ(events_of(h.journal()), std::vector<std::string>{"reveal-widget null"});

    // choose() returns false for a disabled item as well as for an id without an item.
    EXPECT_FALSE(h.menus->choose("claude:disconnect")) << "created disabled";
}

TEST(MenuEvents, UseClaudeCodeLoginStartsItsTaskWhichSavesTheSourceAndRestoresTheMark) {
    MenuHost h;  // source auto: the item starts marked
    ASSERT_TRUE(h.menus->choose("claude:code"));
    // The menu's own flip unmarked it; the task sets the source and marks it again.
    Settings expected = default_settings();
    expected.claude_source = ClaudeSource::code;
    // The work runs in a task of its own, so the test polls every 10 ms and gives up after 10
    // seconds instead of expecting the result right after choose().
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // Both conditions are needed, since the file and the mark change separately and a poll can
        // fall between the two.
        done = test::file_or_empty(h.settings_file()) == bytes_of(expected) &&
               h.menus->item("claude:code")->checked;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(h.state->settings.copy().claude_source, ClaudeSource::code);
}

}  // namespace
}  // namespace vantor
