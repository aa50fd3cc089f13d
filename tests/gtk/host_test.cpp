// The host's commands and navigation guard on the real shell: WebKitGTK pages calling through
// the real bridge, the real X pointer driven by xdotool.

#include <chrono>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "host/commands.h"
#include "host/navigation_guard.h"
#include "host/placement.h"
#include "host/setup.h"
#include "platform/gtk/gtk_menu.h"
#include "platform/gtk/navigation.h"
#include "platform/pointer.h"
#include "platform/shell_events.h"

namespace vantor::test {
namespace {

using nlohmann::json;

// Reads the system clock because the results are compared with the page's Date.now(), which also
// counts milliseconds since the Unix epoch; a steady clock has another origin.
int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Blocks the calling thread until xdotool exits, so the GTK main loop does not run meanwhile. A
// failed ASSERT here returns from this helper only; the test is marked failed but its body goes
// on.
void xdotool(const std::string& args) {
    const std::string command = "xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class HostShell : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before the shell is used.
        if (HasFatalFailure()) {
            return;
        }
        AppServices services;
        services.shell = &shell();
        services.events = make_shell_event_sink(shell());
        services.pointer = make_x11_pointer_device();
        services.config_dir = dir_ / "config";
        app_ = std::make_shared<AppHandle>(std::move(services));
        shell().set_navigation_guard(make_navigation_guard(gtk::allow_app_navigation));
        shell().set_command_dispatcher(make_invoke_handler(app_));
        menus_ = gtk::make_menu_service(shell().gtk_main_thread());
        SetupContext context;
        context.arguments = {"vantor-customer"};
        context.menus = menus_;
        // Both tasks are replaced by empty ones: no saved sign-in is looked up and no refresh runs
        // while the commands are under test.
        context.tasks.check_saved_signin = [](std::shared_ptr<AppHandle>) {};
        context.tasks.start_refresh = [](std::string_view, std::shared_ptr<AppHandle>,
                                         RefreshSignal) {};
        auto setup = setup_app(app_, context);
        ASSERT_TRUE(setup);
        host_ = *setup;
    }

    // Evaluates the expression in the main page and returns {"ok": value} or {"err": message}.
    // Comparing the whole object therefore also checks whether the promise was fulfilled or
    // rejected.
    json call(const std::string& expression) { return page_call(main_view(), expression); }

    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<HostContext> host_;
    std::shared_ptr<MenuService> menus_;
};

TEST_F(HostShell, ThePageReadsTheDefaultSettingsAndItsPosition) {
    // The page turns the settings into text itself, so this comparison also pins the order of the
    // fields. Two json objects would compare equal in any order, as nlohmann::json sorts their
    // keys.
    EXPECT_EQ(call("bridge.invoke('get_settings').then(JSON.stringify)"),
              (json{{"ok", R"({"alerts":true,"fade":true,"hotkey":"CommandOrControl+Alt+M",)"
                           R"("theme":"powerline-led","provider_display":"auto","wording":"auto",)"
                           R"("claude_source":"auto","autostart_initialized":false})"}}));
    EXPECT_EQ(call("bridge.invoke('save_widget_position', {position: {x: 40, y: 60}})"),
              (json{{"ok", nullptr}}));
    EXPECT_EQ(call("bridge.invoke('get_widget_position')"),
              (json{{"ok", {{"position", {{"x", 40}, {"y", 60}}}, {"reset", false}}}}));
    // A fraction in one coordinate rejects the whole command, and the message names the field at
    // fault.
    EXPECT_EQ(call("bridge.invoke('save_widget_position', {position: {x: 10.5, y: 1}})"),
              (json{{"err",
                     "Invalid argument \"position\" for save_widget_position: invalid "
                     "type: floating point `10.5`, expected i32 (field `x` of struct "
                     "Point)"}}));
}

TEST_F(HostShell, AResetAnswersOnlyOnceTheCentredPositionIsInEffect) {
    ASSERT_TRUE(main_window()->show());
    // Starts well off the centre, so the expected position can only come from the reset.
    ASSERT_TRUE(main_window()->set_position({7, 9}));
    // The page asks for the reset and reads its position in the same turn of its script.
    auto after = call(
        "bridge.invoke('reset_widget_position').then(() => "
        "bridge.invoke('window_outer_position'))");
    // The outer dereference unwraps the call's result; what remains may still be empty when there
    // is no monitor, hence the check on the next line.
    auto monitor = *main_window()->current_monitor();
    ASSERT_TRUE(monitor);
    auto size = *main_window()->outer_size();
    const auto& area = monitor->work_area;
    // Centred within the work area, including its origin. A 200x100 window in a 1280x720 area at
    // (0, 0) belongs at (540, 310).
    EXPECT_EQ(after, (json{{"ok",
                            {{"x", area.position.x + (area.size.width - size.width) / 2},
                             {"y", area.position.y + (area.size.height - size.height) / 2}}}}));
}

TEST_F(HostShell, TheMainWindowStaysOnItsPageAndSignInWindowsGetTheSignInFilter) {
    // A refused navigation leaves the document, and so this marker, in place.
    ASSERT_TRUE(run_js(main_view(),
                       "window.marker = 42; location.href = 'https://127.0.0.1:9/'; "
                       "return 1;"));
    // The condition is never true, so this just runs the main loop for half a second, long enough
    // for a navigation that was wrongly let through to replace the document.
    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(call("window.marker"), (json{{"ok", 42}}));
    ASSERT_TRUE(run_js(main_view(), "location.href = '/plain.html'; return 1;"));
    EXPECT_TRUE(wait_for_page(main_view(), "location.pathname === '/plain.html'"))
        << "the application's own pages stay reachable";

    // A sign-in window's own hook may let everything through; the guard still applies the
    // sign-in filter to its label, and the application-page filter to every other label.
    const NavigationHook anything = [](const std::string&) { return true; };
    struct Case {
        const char* label;
        const char* url;
        bool allowed;
    };
    // The hook accepts everything, so each refusal here comes from the guard. The label must match
    // in full: "claude-auth-1" gets the sign-in filter, while the trailing letter in
    // "claude-auth-1a" makes it an ordinary label that may open application pages but not
    // claude.ai.
    for (const auto& c : {
             Case{"claude-auth-1", "https://claude.ai/login", true},
             Case{"claude-auth-1", "http://127.0.0.1:9/", false},
             Case{"claude-auth-1", "vantor://localhost/index.html", false},
             Case{"claude-auth-1a", "https://claude.ai/login", false},
             Case{"claude-auth-1a", "vantor://localhost/index.html", true},
             Case{"main", "about:blank", true},
             Case{"main", "https://claude.ai/", false},
         }) {
        EXPECT_EQ(shell().navigation_allowed(c.label, anything, c.url), c.allowed)
            << c.label << " " << c.url;
    }
}

TEST_F(HostShell, AnXdotoolDragKeepsTheGrabPointUnderThePointer) {
    ASSERT_TRUE(main_window()->show());
    ASSERT_TRUE(main_window()->set_position({100, 100}));
    // The move takes effect asynchronously, and the arithmetic below counts on the window being at
    // (100, 100) when the inner position is read.
    pump_until([&] { return *main_window()->outer_position() == PhysicalPosition{100, 100}; });
    const double s = *main_window()->scale_factor();
    auto inner = *main_window()->inner_position();
    // Grab the content at (10, 5) logical.
    xdotool("mousemove " + std::to_string(inner.x + static_cast<int>(10 * s)) + " " +
            std::to_string(inner.y + static_cast<int>(5 * s)));
    xdotool("mousedown 1");
    // The script returns at once instead of awaiting the command, because this thread has to move
    // the pointer while the drag is running. dragDone stays null until the answer, then holds a
    // time on success or a text on failure.
    ASSERT_TRUE(run_js(main_view(), R"(
        window.dragDone = null;
        bridge.invoke('drag_widget', {grab: {x: 10, y: 5}}).then(
            () => { window.dragDone = Date.now(); },
            (e) => { window.dragDone = String(e); });
        return 1;)"));
    for (PhysicalPosition target : {PhysicalPosition{400, 300}, PhysicalPosition{250, 420}}) {
        xdotool("mousemove " + std::to_string(target.x) + " " + std::to_string(target.y));
        // Subtracts the offset of the content within the window and the grab point, both in
        // physical pixels. With an offset of 32 at scale 2, a pointer at (400, 300) puts the
        // window at (400 - 32 - 20, 300 - 32 - 10) = (348, 258).
        const PhysicalPosition expected{target.x - (inner.x - 100) - static_cast<int>(10 * s),
                                        target.y - (inner.y - 100) - static_cast<int>(5 * s)};
        EXPECT_TRUE(pump_until([&] { return *main_window()->outer_position() == expected; }, 2s))
            << "window at " << main_window()->outer_position()->x << ","
            << main_window()->outer_position()->y;
    }
    EXPECT_EQ(call("window.dragDone"), (json{{"ok", nullptr}})) << "still dragging";
    // The two clock readings enclose the release: an answer before the first means the drag ended
    // with the button still down, and one 100 ms or more after the second came too late.
    const int64_t before = wall_ms();
    xdotool("mouseup 1");
    const int64_t after = wall_ms();
    ASSERT_TRUE(wait_for_page(main_view(), "window.dragDone !== null", 5s));
    auto done = call("window.dragDone")["ok"];
    ASSERT_TRUE(done.is_number()) << done;
    EXPECT_GE(done.get<int64_t>(), before);
    EXPECT_LT(done.get<int64_t>() - after, 100) << "answered too late after the release";
    // The drag flag has to be cleared by the time the command has answered.
    EXPECT_FALSE(drag_active().load());
}

TEST_F(HostShell, ShowContextMenuAnswersOnlyAfterXdotoolEscapeClosesIt) {
    ASSERT_TRUE(main_window()->show());
    ASSERT_TRUE(main_window()->set_position({200, 200}));
    pump_until([&] { return *main_window()->outer_position() == PhysicalPosition{200, 200}; });
    auto inner = *main_window()->inner_position();
    xdotool("mousemove " + std::to_string(inner.x + 20) + " " + std::to_string(inner.y + 10));
    // The command's own value is null, so it is wrapped in an object; stored bare, it would look
    // the same as no answer yet.
    ASSERT_TRUE(run_js(main_view(), R"(
        window.menuDone = null;
        bridge.invoke('show_context_menu').then(
            (v) => { window.menuDone = {ok: v, at: Date.now()}; },
            (e) => { window.menuDone = {err: String(e)}; });
        return 1;)"));
    // Gives the menu time to open, and a premature answer time to reach the page.
    pump_until([] { return false; }, 700ms);
    EXPECT_EQ(call("window.menuDone"), (json{{"ok", nullptr}})) << "answered while open";
    const int64_t before = wall_ms();
    xdotool("key Escape");
    ASSERT_TRUE(wait_for_page(main_view(), "window.menuDone !== null", 5s));
    // Two levels of "ok": the outer one is from page_call and is removed here, the inner one is
    // the object the script stored.
    auto done = call("window.menuDone")["ok"];
    EXPECT_EQ(done["ok"], nullptr) << done;
    EXPECT_GE(done["at"].get<int64_t>(), before);
}

}  // namespace
}  // namespace vantor::test
