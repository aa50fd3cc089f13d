#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/asset_table.h"
#include "platform/gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace vantor {
const AssetTable& fixture_page_assets();
}

namespace vantor::test {

using namespace std::chrono_literals;

// Opens the display once per process; false without one.
bool open_display();

// Pumps the GLib main context until done() holds or the limit passes; returns done().
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s);

// Runs an async function body in the page (an `await` may appear in it) and returns what it
// returns, as JSON; nullopt when the call fails or times out.
std::optional<nlohmann::json> run_js(WebKitWebView* view, const std::string& body,
                                     std::chrono::milliseconds limit = 15s);

// Evaluates a page expression that may be a promise: {"ok": value} or {"err": "text"}.
nlohmann::json page_call(WebKitWebView* view, const std::string& expression);

// Waits until a page expression is truthy.
bool wait_for_page(WebKitWebView* view, const std::string& expression,
                   std::chrono::milliseconds limit = 15s);

// A shell on the fixture pages with window `main` created and its page running.
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    gtk::GtkShell& shell() { return *shell_; }
    std::shared_ptr<gtk::GtkWebWindow> main_window() { return shell_->web_window("main"); }
    WebKitWebView* main_view() { return main_window()->web_view(); }
    // Creates a further window on a fixture page and waits for it to load.
    std::shared_ptr<gtk::GtkWebWindow> open_window(const std::string& label,
                                                   const std::string& path,
                                                   const std::string& ready_expression);
    void recreate_shell();

    TempDir dir_;
    std::unique_ptr<gtk::GtkShell> shell_;
    AppConfig config_;
};

}  // namespace vantor::test
