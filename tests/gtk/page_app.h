#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "harness.h"
#include "host/host_context.h"
#include "platform/menu.h"
#include "platform/pointer.h"

namespace vantor::test {

// A JSON file's value; discarded (not an exception) when it is missing or damaged.
nlohmann::json read_json(const std::filesystem::path& path);

// The widget page on the real shell with the real host behind it, assembled as the app starts
// them: the shell on the embedded page files with its data under home_, the command dispatcher,
// the navigation guard and the setup step. XDG_CONFIG_HOME and XDG_DATA_HOME point into home_
// while it runs; no saved sign-in is checked.
class PageAppTest : public ::testing::Test {
  protected:
    struct Parts {
        std::shared_ptr<PointerDevice> pointer;  // none: pointer queries fail
        // Made once the shell is there; kept until stop_page_app().
        std::function<std::shared_ptr<MenuService>()> menus;
        // Each provider's refresh task; none: no readings, both pills stay connecting.
        std::function<void(std::string_view, std::shared_ptr<AppHandle>, RefreshSignal)>
            start_refresh;
    };
    // From SetUp, under ASSERT_TRUE.
    ::testing::AssertionResult start_page_app(Parts parts);
    // From TearDown: the host, the menus, the app and the shell go, in that order.
    void stop_page_app();

    bool shown();
    // The window's clear frame around the page's content, in physical pixels.
    int frame_px();
    // The content inside that frame (where the pills are on screen), in physical pixels.
    PhysicalPosition content_position();
    PhysicalSize content_size();
    // Moves the window so that its content starts at `position`.
    Status place_content(PhysicalPosition position);
    WebKitWebView* view() { return shell_->web_window("main")->web_view(); }
    std::shared_ptr<gtk::GtkWebWindow> window() { return shell_->web_window("main"); }
    std::filesystem::path config_file(const char* name) {
        return home_.path() / "config" / "dev.pellwick.vantor.customer" / name;
    }

    TempDir home_;
    AppConfig config_;
    std::unique_ptr<gtk::GtkShell> shell_;
    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<MenuService> menus_;
    std::shared_ptr<HostContext> host_;
};

}  // namespace vantor::test
