/*
 * Runs setup_app over fake menu, tray, hotkey, autostart and window services in a temporary
 * directory, then checks startup order, the resulting application state and what a failure leaves
 * behind. The fixture fills a SetupContext with the fakes, and run() wraps a new AppHandle around
 * the shell and hands both to setup_app. Event emissions and task starts append to one shared
 * journal, so a single vector comparison proves their relative order. Tests that call run() again
 * first swap the fakes they inspect both in the fixture and in context_. The command tests begin
 * from a finished setup and go through the shell's invoke path.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/commands.h"
#include "host/context_menu.h"
#include "host/instance.h"
#include "host/placement.h"
#include "host/setup.h"
#include "host_fixture.h"
#include "support/fake_desktop.h"
#include "support/fake_menu.h"

namespace vantor {
namespace {

using nlohmann::json;
using namespace test;

// Events and task starts in one order.
class JournalSink : public EventSink {
  public:
    // Keeps a reference, so the journal must outlive the sink. The fixture declares journal_
    // before app_, which means the handle holding the sink is released first.
    explicit JournalSink(std::vector<std::string>& journal) : journal_(journal) {}
    Status emit(std::string_view event, std::string payload) override {
        journal_.push_back("event " + std::string(event) + " " + payload);
        return {};
    }

  private:
    std::vector<std::string>& journal_;
};

// Identifies one particular write of a file, not just its content. Rewriting the same bytes in
// place moves the mtime, and replacing the file through a rename changes the inode, so both show
// up even when the bytes match.
struct FileStamp {
    std::string bytes;
    ino_t inode = 0;
    timespec mtime{};
};

// A failed stat is reported but does not stop the test. The zeroed struct then supplies inode 0
// and time 0.
FileStamp stamp(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {read_file(path), st.st_ino, st.st_mtim};
}

void expect_same(const FileStamp& a, const FileStamp& b) {
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.inode, b.inode);
    EXPECT_EQ(a.mtime.tv_sec, b.mtime.tv_sec);
    EXPECT_EQ(a.mtime.tv_nsec, b.mtime.tv_nsec);
}

class Setup : public ::testing::Test {
  protected:
    Setup() {
        main_ = shell_.add_main_window();
        main_->set_monitors({test_monitor()});
        context_.menus = menus_;
        context_.trays = trays_;
        context_.hotkey = hotkey_;
        context_.autostart = autostart_;
        context_.arguments = {"/usr/bin/vantor-customer"};
        // The task starters are stubs that write to the journal, so no thread or network work
        // begins and the order of entries is exactly the order in which setup called them.
        context_.tasks.check_saved_signin = [this](std::shared_ptr<AppHandle>) {
            journal_.push_back("check saved sign-in");
        };
        context_.tasks.start_refresh = [this](std::string_view provider,
                                              std::shared_ptr<AppHandle> app,
                                              RefreshSignal signal) {
            journal_.push_back("refresh " + std::string(provider));
            // An ASSERT inside this lambda returns from the lambda alone and the test goes on. It
            // guards the state() access below, because the state has to be installed before a
            // refresh task starts.
            ASSERT_TRUE(app->find_state());
            const auto& signals = app->state().refresh_signals;
            // Each task must receive the very signal stored in the state, index 0 for claude and 1
            // for the other provider. A separate signal would leave the task deaf to wake-ups sent
            // through the state.
            EXPECT_TRUE(signal.same_as(signals[provider == "claude" ? 0 : 1]));
        };
    }

    // Without an argument the configuration directory is dir_/config, the one settings_file()
    // points into. app_ is replaced before setup_app runs, so a test can inspect the handle even
    // after a failure, while host_ changes only on success. The journal is not cleared between
    // runs.
    Result<std::shared_ptr<HostContext>> run(std::optional<std::filesystem::path> config =
                                                 std::nullopt) {
        AppServices services;
        services.shell = &shell_;
        services.events = std::make_shared<JournalSink>(journal_);
        services.config_dir = config ? *config : dir_ / "config";
        app_ = std::make_shared<AppHandle>(std::move(services));
        auto setup = setup_app(app_, context_);
        if (setup) {
            host_ = *setup;
        }
        return setup;
    }
    // Reads from menus_, so that member and context_.menus must be the same fake. The item must
    // exist, since the result is dereferenced unchecked.
    std::string toggle_text() const { return menus_->item("toggle")->text; }
    std::filesystem::path settings_file() const { return dir_ / "config" / "settings.json"; }

    // Members are destroyed in reverse order, so the directory goes last and shell_, which the
    // handle holds as a raw pointer, outlives app_.
    TempDir dir_;
    FakeShell shell_;
    std::shared_ptr<FakeWindow> main_;
    std::shared_ptr<FakeMenuService> menus_ = FakeMenuService::create();
    std::shared_ptr<FakeTrayService> trays_ = std::make_shared<FakeTrayService>();
    std::shared_ptr<FakeHotkey> hotkey_ = std::make_shared<FakeHotkey>();
    std::shared_ptr<FakeLaunchAtLogin> autostart_ = std::make_shared<FakeLaunchAtLogin>();
    SetupContext context_;
    std::vector<std::string> journal_;
    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<HostContext> host_;
};

TEST_F(Setup, BuildsEverythingInOrderAndStartsClaudeFirst) {
    ASSERT_TRUE(run());
    // The sign-in check comes before both refresh tasks. No reset event appears because the
    // fixture's arguments hold just the program path.
    EXPECT_EQ(journal_, (std::vector<std::string>{"check saved sign-in", "refresh claude",
                                                  "refresh codex"}));
    AppState& state = app_->state();
    EXPECT_EQ(state.settings.copy(), default_settings());
    EXPECT_TRUE(state.snapshots.latest.copy().empty());
    EXPECT_TRUE(state.claude_refresh.same_as(state.refresh_signals[0]));
    {
        // The connection state is guarded by its own mutex, so it is read in a short scope that
        // releases the lock before the handlers are exercised below.
        std::lock_guard lock(state.connect_state->state_mutex);
        EXPECT_EQ(state.connect_state->state.notice, kStartupNotice);
        EXPECT_EQ(state.connect_state->state.generation, 0u);
    }
    ASSERT_TRUE(state.menu.menu);
    // Twelve is the count before any themes are registered. The theme submenu later makes it
    // thirteen.
    EXPECT_EQ(state.menu.menu->entries()->size(), 12u);
    auto icon = trays_->icon("main");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->options().tooltip, "Vantor");
    EXPECT_EQ(icon->options().menu, state.menu.menu);
    EXPECT_TRUE(icon->options().icon_is_template);
    ASSERT_TRUE(app_->find<Store>());
    EXPECT_EQ(app_->find<Store>()->path, dir_ / "config" / ".window-state.json");
    EXPECT_FALSE(app_->find<Store>()->reset_requested.load());
    EXPECT_FALSE(*main_->is_visible());
    EXPECT_EQ(toggle_text(), "Show / hide widget\tCtrl+Alt+M");

    // The handlers are wired: the hotkey and the tray's left click toggle the widget.
    hotkey_->report(ShortcutState::pressed);
    EXPECT_TRUE(*main_->is_visible());
    // The hotkey has just shown the window, so this click takes the other half of the toggle and
    // hides it.
    icon->report(TrayEvent{TrayEvent::Kind::click, "main", MouseButton::left, ButtonState::up});
    EXPECT_FALSE(*main_->is_visible());
}

TEST_F(Setup, ToggleLabelShowsTheRegisteredHotkeyInTheDesktopsNotation) {
    struct Case {
        std::string hotkey;
        bool refused;
        std::string label;
        size_t registered;
    };
    // The label carries a hotkey only when registration succeeded. An empty text, an unknown
    // modifier and a refusal by the desktop all leave it bare, and setup still succeeds. Accepted
    // texts are normalised: "Cmd+shift+F5" is shown as "Shift+Super+F5", with Cmd named Super and
    // Shift placed first.
    const Case cases[] = {
        {"", false, "Show / hide widget", 0},
        {"Hyper+M", false, "Show / hide widget", 0},
        {"CommandOrControl+Alt+M", true, "Show / hide widget", 0},
        {"ctrl+ALT+m", false, "Show / hide widget\tCtrl+Alt+M", 1},
        {"Cmd+shift+F5", false, "Show / hide widget\tShift+Super+F5", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hotkey);
        TempDir dir;
        Settings settings = default_settings();
        settings.hotkey = c.hotkey;
        write_file(dir / "settings.json", *settings_to_text(settings));
        // New fakes for each case keep registered() limited to that case's run. The refusal has to
        // be set before run(), because setup itself registers the hotkey.
        menus_ = FakeMenuService::create();
        trays_ = std::make_shared<FakeTrayService>();
        hotkey_ = std::make_shared<FakeHotkey>();
        hotkey_->refuse(c.refused);
        context_.menus = menus_;
        context_.trays = trays_;
        context_.hotkey = hotkey_;
        // The directory is passed directly, so settings.json sits at its top and not in the config
        // folder that run() uses by default.
        ASSERT_TRUE(run(dir.path()));
        EXPECT_EQ(toggle_text(), c.label);
        EXPECT_EQ(hotkey_->registered().size(), c.registered);
        EXPECT_EQ(app_->state().settings.copy().hotkey, c.hotkey) << "the setting as written";
    }
}

TEST_F(Setup, SettingsFallBackWithoutWritingEitherFile) {
    Settings backup = default_settings();
    backup.theme = "nixie";
    backup.fade = false;
    const auto bak = settings_file().string() + ".bak";
    // Cut off in the middle of a literal, so it cannot be parsed and the valid backup is used. The
    // backup differs from the defaults in theme and fade, which tells the two sources apart.
    write_file(settings_file(), "{\"alerts\": tru");
    write_file(bak, *settings_to_text(backup));
    const FileStamp before_main = stamp(settings_file());
    const FileStamp before_bak = stamp(bak);
    ASSERT_TRUE(run());
    EXPECT_EQ(app_->state().settings.copy(), backup);
    EXPECT_EQ(menus_->item("fade")->checked, false);
    expect_same(stamp(settings_file()), before_main);
    expect_same(stamp(bak), before_bak);

    // Both damaged: the defaults.
    write_file(bak, "[]");
    // write_file has just changed the backup, so it needs a new stamp. The main file's first stamp
    // still applies, as nothing may have touched it. "[]" is valid JSON but not an object, and is
    // rejected like the broken text.
    const FileStamp damaged_bak = stamp(bak);
    menus_ = FakeMenuService::create();
    trays_ = std::make_shared<FakeTrayService>();
    context_.menus = menus_;
    context_.trays = trays_;
    ASSERT_TRUE(run());
    EXPECT_EQ(app_->state().settings.copy(), default_settings());
    expect_same(stamp(settings_file()), before_main);
    expect_same(stamp(bak), damaged_bak);
}

TEST_F(Setup, LaunchAtLoginStateMarksTheItem) {
    // A failed query is not fatal: setup goes on and the item is shown unchecked.
    autostart_->fail("query");
    ASSERT_TRUE(run());
    EXPECT_FALSE(menus_->item("autostart")->checked);
    EXPECT_TRUE(autostart_->enabled() == false);

    autostart_ = std::make_shared<FakeLaunchAtLogin>(true);
    context_.autostart = autostart_;
    menus_ = FakeMenuService::create();
    trays_ = std::make_shared<FakeTrayService>();
    context_.menus = menus_;
    context_.trays = trays_;
    ASSERT_TRUE(run());
    EXPECT_TRUE(menus_->item("autostart")->checked);
    // Setup asks for the state once and makes no other call, so starting the application does not
    // alter the login entry.
    EXPECT_EQ(autostart_->calls(), std::vector<std::string>{"query"});
}

TEST_F(Setup, ResetArgumentAnywhereRequestsOneResetBeforeTheRefreshTasks) {
    // Holds bytes that are not valid UTF-8 ahead of the flag, and the flag twice. The scan has to
    // get past the former and turn the latter into one event.
    context_.arguments = {"/usr/bin/vantor-customer", "\xff\xfe", "--reset-position", "x",
                          "--reset-position"};
    ASSERT_TRUE(run());
    EXPECT_EQ(journal_, (std::vector<std::string>{"check saved sign-in", "event reset-position null",
                                                  "refresh claude", "refresh codex"}));
    EXPECT_TRUE(*main_->is_visible());
    EXPECT_EQ(*main_->outer_position(), (PhysicalPosition{400, 351}));
    // The request flag is still set once setup has returned.
    EXPECT_TRUE(app_->find<Store>()->reset_requested.load());
}

TEST_F(Setup, FatalFailuresReleaseWhatWasMade) {
    menus_->fail_creation("claude:code", "Could not create the menu item");
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Could not create the menu item");
    // Entries created before the failing one must not survive it, so the fake counts none alive.
    EXPECT_EQ(menus_->alive(), 0u);
    EXPECT_TRUE(journal_.empty());
    EXPECT_FALSE(app_->find_state());

    menus_ = FakeMenuService::create();
    context_.menus = menus_;
    trays_->fail_build("Could not create the tray icon");
    failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Could not create the tray icon");
    // Even the sign-in check has not started when the tray fails, so both the menu and the tray
    // are built ahead of any task.
    EXPECT_TRUE(journal_.empty());

    // run() always supplies a config_dir, so the case without one needs its services put together
    // by hand.
    AppServices services;
    services.shell = &shell_;
    app_ = std::make_shared<AppHandle>(std::move(services));
    failed = setup_app(app_, context_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Could not resolve the application configuration directory");
}

// The two menu commands over the menu setup built.
class MenuCommands : public Setup {
  protected:
    // GoogleTest's ASSERT macros return from the enclosing function and cannot be used in a
    // constructor, hence EXPECT. The handler is bound to the app_ made here, so a later run()
    // would leave it on the old handle.
    MenuCommands() {
        EXPECT_TRUE(run());
        shell_.set_command_dispatcher(make_invoke_handler(app_));
    }
    std::string call(const std::string& command, const json& args = json::object()) {
        auto envelope = shell_.invoke("main", command, args);
        return envelope ? *envelope : "<no answer>";
    }
    // Each pushed list of string-keyed pairs becomes one JSON object, giving an array of id and
    // name objects.
    static json theme_table(const std::vector<std::string>& ids) {
        json out = json::array();
        for (const auto& id : ids) {
            out.push_back({{"id", id}, {"name", "Name of " + id}});
        }
        return out;
    }
    // Returns a copy, so a test has to call it again after a command to see the change.
    std::vector<MenuEntryState> top() { return *app_->state().menu.menu->entries(); }
};

TEST_F(MenuCommands, RegisterThemesBuildsTheSubmenuOnceThenMovesTheMark) {
    const std::vector<std::string> ids = {"powerline-led", "nixie", "tide", "a", "b", "c", "d", "e"};
    EXPECT_EQ(call("register_themes", {{"themes", theme_table(ids)}, {"active", "nixie"}}),
              R"({"ok":null})");
    auto entries = top();
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[0].id, "toggle");
    EXPECT_EQ(entries[1].id, "refresh");
    EXPECT_EQ(entries[2].id, "theme-menu");
    EXPECT_EQ(entries[2].text, "Theme");
    EXPECT_EQ(entries[3].id, "reset-position");
    ASSERT_EQ(entries[2].children.size(), 8u);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(entries[2].children[i].id, "theme:" + ids[i]);
        EXPECT_EQ(entries[2].children[i].text, "Name of " + ids[i]);
        EXPECT_EQ(entries[2].children[i].kind, MenuEntryKind::check_item);
        EXPECT_EQ(entries[2].children[i].checked, ids[i] == "nixie");
    }

    // A second call (a reloaded page) only moves the mark; new themes appear nowhere.
    EXPECT_EQ(call("register_themes",
                   {{"themes", theme_table({"tide", "brand-new"})}, {"active", "tide"}}),
              R"({"ok":null})");
    entries = top();
    ASSERT_EQ(entries.size(), 13u);
    ASSERT_EQ(entries[2].children.size(), 8u);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(entries[2].children[i].checked, ids[i] == "tide");
    }
    EXPECT_FALSE(menus_->item("theme:brand-new"));
    // The page reported "tide" as active, yet the stored theme keeps its default: registering
    // themes does not change the setting.
    EXPECT_EQ(app_->state().settings.copy().theme, "powerline-led");
}

TEST_F(MenuCommands, AnUnmatchedActiveMarksNothingAndAFailedCreationLeavesNoSubmenu) {
    // Item "a" can be created before "b" fails, so this covers a half-built submenu. theme_items
    // must be empty afterwards, or the next call would take the themes as registered and just move
    // the mark.
    menus_->fail_creation("theme:b", "Could not create the menu item");
    EXPECT_EQ(call("register_themes", {{"themes", theme_table({"a", "b"})}, {"active", "a"}}),
              R"({"err":"Could not create the menu item"})");
    EXPECT_EQ(top().size(), 12u);
    EXPECT_TRUE(app_->state().menu.theme_items->copy().empty());

    EXPECT_EQ(call("register_themes", {{"themes", theme_table({"a", "b"})}, {"active", "zzz"}}),
              R"({"ok":null})");
    auto entries = top();
    ASSERT_EQ(entries[2].children.size(), 2u);
    EXPECT_FALSE(entries[2].children[0].checked);
    EXPECT_FALSE(entries[2].children[1].checked);
}

TEST_F(MenuCommands, ShowContextMenuAnswersWhenTheMenuCloses) {
    std::optional<std::string> answer;
    // Built by hand because the test must act between the opening and the closing of the menu,
    // whereas invoke hands back the finished answer.
    Invocation inv{"show_context_menu", json::object(), "main", "vantor://localhost",
                   Reply([&](std::string e) { answer = e; })};
    ASSERT_TRUE(invoke_handler(app_, inv));
    // Drops the test's own handle on the reply. From here the channel stays open only if the
    // handler kept a copy, since the last copy to go unanswered sends an error.
    inv.reply = Reply();
    shell_.fake_main().run_pending();
    EXPECT_FALSE(answer.has_value()) << "still open";
    EXPECT_EQ(menus_->popups(), std::vector<std::string>{"main"});
    ASSERT_TRUE(menus_->close_popup());
    EXPECT_EQ(answer, R"({"ok":null})");

    menus_->fail_popups("Could not show the menu");
    EXPECT_EQ(call("show_context_menu"), R"({"err":"Could not show the menu"})");
}

}  // namespace
}  // namespace vantor
