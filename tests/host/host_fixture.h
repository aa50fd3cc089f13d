#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/commands.h"
#include "host/placement.h"
#include "support/fake_app.h"
#include "support/fake_pointer.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace vantor::test {

// One monitor of 1280 x 720 with a 40-pixel panel at the top, at the given scale.
inline Monitor test_monitor(double scale = 1) {
    Monitor m;
    m.name = "screen";
    m.scale_factor = scale;
    m.position = {0, 0};
    m.size = {1280, 720};
    m.work_area = {{0, 40}, {1280, 680}};
    return m;
}

// The host over the fake shell: window `main` showing the page, the shared state and the
// placement store registered, the dispatcher installed.
class HostTest : public ::testing::Test {
  protected:
    explicit HostTest(bool with_main = true, CommandOptions options = {}) {
        if (with_main) {
            main_ = shell_.add_main_window();
            main_->set_monitors({test_monitor()});
        }
        store_ = std::make_shared<Store>(dir_ / kPlacementFileName);
        fx_->app->manage(store_);
        shell_.set_command_dispatcher(make_invoke_handler(fx_->app, std::move(options)));
    }

    // The page's call and its envelope ({"ok":...} / {"err":"..."}).
    std::string call(const std::string& command,
                     const nlohmann::json& args = nlohmann::json::object()) {
        auto envelope = shell_.invoke("main", command, args);
        return envelope ? *envelope : std::string("<no answer>");
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        for (const auto& d : fx_->log->of(Delivery::event)) {
            out.push_back(d.first);
        }
        return out;
    }

    TempDir dir_;
    FakeShell shell_;
    std::shared_ptr<FakeWindow> main_;
    std::shared_ptr<FakePointer> pointer_ = std::make_shared<FakePointer>();
    std::unique_ptr<FakeApp> fx_ = std::make_unique<FakeApp>(
        FakeAppOptions{.config_dir = dir_.path(), .shell = &shell_, .pointer = pointer_});
    std::shared_ptr<Store> store_;
};

}  // namespace vantor::test
