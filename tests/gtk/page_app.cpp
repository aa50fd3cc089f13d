/*
 * Assembles the whole application inside a test, takes it down again, and converts between window
 * and content coordinates. start_page_app builds the shell, the app handle on top of it and then
 * the host, and stops at the first step that reports an error, passing on its message. The
 * geometry helpers share frame_px(), the width of the clear frame on each side, so tests can work
 * with content positions alone.
 */
#include "page_app.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/configuration.h"
#include "config/page_assets.h"
#include "host/commands.h"
#include "host/navigation_guard.h"
#include "host/setup.h"
#include "platform/gtk/navigation.h"
#include "platform/shell_events.h"

namespace vantor::test {

nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

::testing::AssertionResult PageAppTest::start_page_app(Parts parts) {
    if (!open_display()) {
        return ::testing::AssertionFailure() << "no display";
    }
    setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    config_ = make_app_config(page_assets());
    auto created = gtk::GtkShell::create(config_, home_.path() / "data/webkit");
    if (!created) {
        return ::testing::AssertionFailure() << created.error().message;
    }
    shell_ = std::move(*created);

    AppServices services;
    services.shell = shell_.get();
    services.events = make_shell_event_sink(*shell_);
    services.pointer = std::move(parts.pointer);
    services.config_dir = home_.path() / "config" / "dev.pellwick.vantor.customer";
    services.data_dir = home_.path() / "data" / "dev.pellwick.vantor.customer";
    // A quit request must not end the test process.
    services.quit = [] {};
    app_ = std::make_shared<AppHandle>(std::move(services));
    // The guard and the dispatcher are in place before any window exists, as a page may navigate
    // or call a command as soon as it loads.
    shell_->set_navigation_guard(make_navigation_guard(gtk::allow_app_navigation));
    shell_->set_command_dispatcher(make_invoke_handler(app_));
    if (auto windows = shell_->create_declared_windows(); !windows) {
        return ::testing::AssertionFailure() << windows.error().message;
    }

    SetupContext context;
    context.arguments = {"vantor-customer"};
    // Called only now because the factory may use shell_, as one built on its main thread does.
    if (parts.menus) {
        menus_ = parts.menus();
    }
    context.menus = menus_;
    context.tasks.check_saved_signin = [](std::shared_ptr<AppHandle>) {};
    context.tasks.start_refresh = [](std::string_view, std::shared_ptr<AppHandle>, RefreshSignal) {
    };
    // Replaces the empty task only when one was given; calling an empty std::function would throw.
    if (parts.start_refresh) {
        context.tasks.start_refresh = std::move(parts.start_refresh);
    }
    auto setup = setup_app(app_, context);
    if (!setup) {
        return ::testing::AssertionFailure() << setup.error().message;
    }
    host_ = *setup;
    return ::testing::AssertionSuccess();
}

void PageAppTest::stop_page_app() {
    host_.reset();
    menus_.reset();
    app_.reset();
    shell_.reset();
    // Runs the main loop briefly so that events left over from the teardown are handled here.
    pump_until([] { return false; }, 10ms);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

// An inset of 16 gives 32 pixels at scale 2; a failed scale query counts as scale 1.
int PageAppTest::frame_px() {
    auto scale = window()->scale_factor();
    return main_window_definition().input_inset * static_cast<int>(scale ? *scale : 1);
}

PhysicalPosition PageAppTest::content_position() {
    auto outer = window()->outer_position();
    if (!outer) {
        return {-1, -1};
    }
    return {outer->x + frame_px(), outer->y + frame_px()};
}

PhysicalSize PageAppTest::content_size() {
    auto outer = window()->outer_size();
    if (!outer) {
        return {-1, -1};
    }
    return {outer->width - 2 * frame_px(), outer->height - 2 * frame_px()};
}

// The inverse of content_position(): with a frame of 32, content at (80, 240) needs the window at
// (48, 208).
Status PageAppTest::place_content(PhysicalPosition position) {
    return window()->set_position({position.x - frame_px(), position.y - frame_px()});
}

bool PageAppTest::shown() {
    auto visible = window()->is_visible();
    return visible && *visible;
}

}  // namespace vantor::test
