#include <gtest/gtest.h>

#include <string>

#include "engine/publish.h"
#include "host/usage_outlet.h"
#include "host/commands.h"
#include "host/instance.h"
#include "host_fixture.h"

namespace vantor {
namespace {

using nlohmann::json;
using test::HostTest;
using test::read_file;

// Builds the expected envelope with the JSON library, so quotes inside the text, as in `string
// "1,2"`, are escaped in the expectation too.
std::string err(const std::string& text) {
    return json{{"err", text}}.dump();
}

class Commands : public HostTest {};

TEST_F(Commands, OnlyTheElevenExactNamesAreHandled) {
    for (const char* name : {"get_snapshots ", "Get_snapshots", "GET_SETTINGS", "show_widgets",
                             "refresh", "drag_widget\n", "", "listen"}) {
        Invocation inv{name, json::object(), "main", "vantor://localhost", Reply()};
        bool answered = false;
        inv.reply = Reply([&](std::string) { answered = true; });
        EXPECT_FALSE(invoke_handler(fx_->app, inv)) << name;
        inv.reply = Reply();
        EXPECT_TRUE(answered) << "the released channel answers for the bridge";
    }
    for (std::string_view name :
         {"get_snapshots", "show_widget", "get_settings", "get_widget_position",
          "save_widget_position", "widget_pointer_state", "drag_widget", "refresh_now",
          "reset_widget_position", "register_themes", "show_context_menu"}) {
        Invocation inv{std::string(name), json::object(), "main", "vantor://localhost",
                       Reply([](std::string) {})};
        EXPECT_TRUE(invoke_handler(fx_->app, inv)) << name;
    }
}

// The raw strings pin the key order and the lack of spaces, which a comparison of parsed JSON
// would miss.
TEST_F(Commands, SettingsAndSnapshotsAnswerCompactJson) {
    EXPECT_EQ(call("get_settings"),
              R"({"ok":{"alerts":true,"fade":true,"hotkey":"CommandOrControl+Alt+M",)"
              R"("theme":"powerline-led","provider_display":"auto","wording":"auto",)"
              R"("claude_source":"auto","autostart_initialized":false}})");
    {
        // The inner block gives up the settings lock before the next call, whose handler reads the
        // same settings.
        auto live = fx_->state->settings.lock();
        live->fade = false;
        live->theme = "nixie";
        live->provider_display = ProviderDisplay::codex;
        live->wording = Wording::technical;
        live->claude_source = ClaudeSource::web;
    }
    EXPECT_EQ(call("get_settings"),
              R"({"ok":{"alerts":true,"fade":false,"hotkey":"CommandOrControl+Alt+M",)"
              R"("theme":"nixie","provider_display":"codex","wording":"technical",)"
              R"("claude_source":"web","autostart_initialized":false}})");

    EXPECT_EQ(call("get_snapshots"), R"({"ok":[]})");
    UsageSnapshot codex;
    codex.provider = "codex";
    UsageSnapshot claude;
    claude.provider = "claude";
    // Codex is published first but claude is expected first, so the answer does not follow the
    // order of publishing.
    publish_snapshot(*fx_->app, codex);
    publish_snapshot(*fx_->app, claude);
    auto answer = json::parse(call("get_snapshots"));
    ASSERT_EQ(answer["ok"].size(), 2u);
    EXPECT_EQ(answer["ok"][0]["provider"], "claude");
    EXPECT_EQ(answer["ok"][1]["provider"], "codex");
}

TEST_F(Commands, RefreshNowWakesBothTasksBeforeAnyReading) {
    EXPECT_EQ(call("refresh_now"), R"({"ok":null})");
    EXPECT_TRUE(fx_->claude_signal.take_pending());
    EXPECT_TRUE(fx_->codex_signal.take_pending());
}

// Each case breaks one argument in one way, and the expected text names the argument, the command
// and, for an inner value, the field or struct.
TEST_F(Commands, ArgumentsAreDecodedBeforeTheBodyRuns) {
    struct Case {
        const char* command;
        json args;
        std::string error;  // the whole expected text
    };
    const std::string pos = R"(Invalid argument "position" for save_widget_position: )";
    const std::string grab = R"(Invalid argument "grab" for drag_widget: )";
    const std::string themes = R"(Invalid argument "themes" for register_themes: )";
    // A valid list, so the cases that use it can fail only on `active`.
    const json good_themes = json::array({{{"id", "nixie"}, {"name", "Nixie"}}});
    // Positions are i32: 10.5 is refused by type, and 2147483648, one above the largest i32, by
    // value. An absent key is a missing field, while an explicit null is a wrong type. Array forms
    // need exactly two elements, so lengths 1 and 3 both fail.
    const Case cases[] = {
        {"save_widget_position", json::object(), pos + "missing field `position`"},
        {"save_widget_position", {{"position", {{"x", 10.5}, {"y", 1}}}},
         pos + "invalid type: floating point `10.5`, expected i32 (field `x` of struct Point)"},
        {"save_widget_position", {{"position", {{"x", 2147483648LL}, {"y", 1}}}},
         pos + "invalid value: integer `2147483648`, expected i32 (field `x` of struct Point)"},
        {"save_widget_position", {{"position", {{"x", 1}}}},
         pos + "missing field `y` of struct Point"},
        {"save_widget_position", {{"position", json::array({1})}},
         pos + "invalid length 1, expected struct Point with 2 elements"},
        {"save_widget_position", {{"position", json::array({1, 2, 3})}},
         pos + "invalid length 3, expected struct Point with 2 elements"},
        {"save_widget_position", {{"position", "1,2"}},
         pos + "invalid type: string \"1,2\", expected struct Point"},
        {"save_widget_position", {{"position", nullptr}},
         pos + "invalid type: null, expected struct Point"},
        {"drag_widget", json::object(), grab + "missing field `grab`"},
        {"drag_widget", {{"grab", {{"x", "1"}, {"y", 2}}}},
         grab + "invalid type: string \"1\", expected f64 (field `x` of struct Point)"},
        {"drag_widget", {{"grab", json::array({1.5})}},
         grab + "invalid length 1, expected struct Point with 2 elements"},
        {"register_themes", {{"active", "nixie"}}, themes + "missing field `themes`"},
        {"register_themes",
         {{"themes", json::array({json::array({"nixie"})})}, {"active", "nixie"}},
         themes + "invalid length 1, expected struct ThemeInfo with 2 elements"},
        {"register_themes",
         {{"themes", json::array({json::array({"a", "b", "c"})})}, {"active", "nixie"}},
         themes + "invalid length 3, expected struct ThemeInfo with 2 elements"},
        {"register_themes",
         {{"themes", json::array({{{"id", "a"}, {"name", "A"}}, {{"id", "nixie"}}})},
          {"active", "nixie"}},
         themes + "missing field `name` of struct ThemeInfo"},
        {"register_themes", {{"themes", {{"id", "a"}}}, {"active", "a"}},
         themes + "invalid type: map, expected a sequence"},
        {"register_themes", {{"themes", good_themes}},
         R"(Invalid argument "active" for register_themes: missing field `active`)"},
        {"register_themes", {{"themes", good_themes}, {"active", 3}},
         R"(Invalid argument "active" for register_themes: invalid type: integer `3`, )"
         R"(expected a string)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(call(c.command, c.args), err(c.error));
    }
    // Nothing ran: no placement file, no drag, no move.
    EXPECT_FALSE(std::filesystem::exists(dir_ / kPlacementFileName));
    EXPECT_FALSE(drag_active().load());
    EXPECT_TRUE(main_->calls().empty());
}

// Objects are read by key, so their order does not matter and the unknown `z` is ignored. Arrays
// are read by place, so [-3, 4] means x -3 and y 4.
TEST_F(Commands, BothPointFormsAndExtraKeysDecode) {
    EXPECT_EQ(call("save_widget_position", {{"position", {{"y", 2}, {"x", 1}, {"z", "skip"}}}}),
              R"({"ok":null})");
    EXPECT_EQ(call("get_widget_position"), R"({"ok":{"position":{"x":1,"y":2},"reset":false}})");
    EXPECT_EQ(call("save_widget_position", {{"position", json::array({-3, 4})}}), R"({"ok":null})");
    EXPECT_EQ(call("get_widget_position"), R"({"ok":{"position":{"x":-3,"y":4},"reset":false}})");

    auto theme = decode_theme_info(json::array({"nixie", "Nixie"}));
    ASSERT_TRUE(theme);
    EXPECT_EQ(*theme, (ThemeInfo{"nixie", "Nixie"}));
    // The whole number 1 is accepted where a floating-point value is wanted, while the reverse,
    // 10.5 for an i32, is refused in the table above.
    auto point = decode_floating_point({{"x", 1}, {"y", 2.5}});
    ASSERT_TRUE(point);
    EXPECT_EQ(*point, (LogicalPosition{1, 2.5}));
}

TEST_F(Commands, PlacementErrorsReachThePageAsText) {
    test::write_file(dir_ / kPlacementFileName, "[]");
    EXPECT_EQ(call("get_widget_position"), err(kInvalidPlacementRecord));
    // A directory in the file's place is left alone: the save fails with the system's text.
    std::filesystem::remove(dir_ / kPlacementFileName);
    test::write_file(dir_ / kPlacementFileName / "inner", "keep");
    EXPECT_EQ(call("save_widget_position", {{"position", {{"x", 1}, {"y", 2}}}}),
              err("Is a directory"));
    EXPECT_EQ(read_file(dir_ / kPlacementFileName / "inner"), "keep");
}

// Window `main` is present but neither AppState nor Store is registered with this handle, so the
// lookup of the state is what fails.
TEST_F(Commands, MissingStateIsAnsweredNamingTheCommand) {
    test::FakeShell bare_shell;
    bare_shell.add_main_window();
    AppServices services;
    services.shell = &bare_shell;
    auto app = std::make_shared<AppHandle>(std::move(services));
    bare_shell.set_command_dispatcher(make_invoke_handler(app));
    EXPECT_EQ(*bare_shell.invoke("main", "get_settings"),
              err("state not managed for the command get_settings: AppState"));
    EXPECT_EQ(*bare_shell.invoke("main", "get_widget_position"),
              err("state not managed for the command get_widget_position: Store"));
    EXPECT_EQ(*bare_shell.invoke("main", "reset_widget_position"),
              err("state not managed for the command reset_widget_position: Store"));
}

class CommandsWithoutWindow : public HostTest {
  protected:
    // Without window `main` the fixture's main_ stays null, so tests on this class must not use
    // it.
    CommandsWithoutWindow() : HostTest(false) {}
};

TEST_F(CommandsWithoutWindow, WindowCommandsFailWithWidgetWindowNotFound) {
    // The bridge needs a sender; a sign-in window's page has no bridge rights, so the calls go
    // to the dispatcher directly.
    for (const char* name : {"show_widget", "reset_widget_position", "widget_pointer_state",
                             "drag_widget"}) {
        std::optional<std::string> envelope;
        // drag_widget needs a grab point that decodes, or it would answer with an argument error
        // before it looks for the window.
        json args = std::string(name) == "drag_widget" ? json{{"grab", {{"x", 1}, {"y", 1}}}}
                                                      : json::object();
        Invocation inv{name, args, "main", "vantor://localhost",
                       Reply([&](std::string e) { envelope = e; })};
        ASSERT_TRUE(invoke_handler(fx_->app, inv));
        inv.reply = Reply();
        // The answer may arrive only when the fake main thread runs its work, so that thread is
        // pumped until the callback has stored an envelope.
        shell_.fake_main().run_until([&] { return envelope.has_value(); });
        EXPECT_EQ(envelope, err(kWidgetWindowNotFound)) << name;
    }
    EXPECT_FALSE(drag_active().load());
    EXPECT_FALSE(store_->reset_requested.load());
}

}  // namespace
}  // namespace vantor
