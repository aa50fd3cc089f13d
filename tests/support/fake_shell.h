#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/configuration.h"
#include "platform/shell.h"

namespace vantor::test {

// Main-thread dispatch for host tests: the constructing thread is the main thread, and posted
// closures wait until the test pumps them (run_pending, run_until).
class FakeMainThread : public MainThread {
  public:
    FakeMainThread() : main_id_(std::this_thread::get_id()) {}

    bool is_main_thread() const override { return std::this_thread::get_id() == main_id_; }
    bool post(std::function<void()> fn) override;
    bool call(std::function<void()> fn) override;

    // Main thread: runs everything queued so far (and what that queues); returns how many ran.
    size_t run_pending();
    // Main thread: pumps until done() holds or the limit passes; returns done().
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Refuses further posts and drops the queue; waiting callers get false.
    void stop();
    size_t pending() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

  private:
    const std::thread::id main_id_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
};

// A window with in-memory geometry: content size in logical pixels times the scale gives the
// physical size; no decorations, so outer and inner size agree.
class FakeWindow : public Window {
  public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    bool is_open() const override { return open_; }
    std::string url() const override { return url_; }

    Status show() override;
    Status hide() override;
    Status close() override;
    Status center() override;
    Status bring_to_front() override;
    Result<bool> is_visible() const override;
    Result<double> scale_factor() const override;
    Result<PhysicalPosition> outer_position() const override;
    Result<PhysicalSize> outer_size() const override;
    Result<PhysicalSize> inner_size() const override;
    Result<PhysicalPosition> inner_position() const override { return outer_position(); }
    Status set_position(PhysicalPosition position) override;
    Status set_size(LogicalSize size) override;
    void when_geometry_applied(std::function<void()> done) override { done(); }
    Result<std::vector<Monitor>> available_monitors() const override;
    Result<std::optional<Monitor>> current_monitor() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    // Main thread in this fake: made of the queries above.
    Result<PointerGeometry> pointer_geometry() const override;

    // Test controls.
    void set_url(std::string url) { url_ = std::move(url); }
    void set_scale(double scale) { scale_ = scale; }
    void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
    // The next call of this operation ("show", "set_position", ...) fails with the text.
    void fail_next(std::string operation, std::string text);
    // Operations in call order ("show", "center", "set_position 10,20", ...).
    const std::vector<std::string>& calls() const { return calls_; }
    int focus_count() const { return focus_count_; }

  private:
    Status record(const std::string& call, const std::string& operation);

    std::string label_;
    std::string url_;
    bool open_ = true;
    bool visible_ = false;
    double scale_ = 1;
    PhysicalPosition position_;
    LogicalSize content_{480, 58};
    std::vector<Monitor> monitors_;
    mutable std::map<std::string, std::string> failures_;
    std::vector<std::string> calls_;
    int focus_count_ = 0;
};

class FakeWebsiteData : public WebsiteData {
  public:
    Result<std::vector<Cookie>> cookies(const std::string& url) override;
    Status clear_all() override;

    // Cookies returned for an address.
    void set_cookies(const std::string& url, std::vector<Cookie> cookies);
    int clear_count() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Cookie>> cookies_;
    int clears_ = 0;
};

// The shell for host tests: fake windows, the real bridge, and a page stand-in per window that
// sends commands and records the events delivered to it.
class FakeShell : public Shell {
  public:
    explicit FakeShell(const CommandPermissions& permissions = command_permissions());

    MainThread& main_thread() override { return main_; }
    WebsiteData& website_data() override { return website_data_; }
    Result<std::shared_ptr<Window>> create_window(const WindowDefinition& options) override;
    std::shared_ptr<Window> window(std::string_view label) override;
    std::vector<std::shared_ptr<Window>> windows() override;
    void set_command_dispatcher(CommandDispatcher dispatcher) override;
    void set_navigation_guard(NavigationGuard guard) override { guard_ = std::move(guard); }
    void emit(std::string event, std::string payload_json) override;

    FakeMainThread& fake_main() { return main_; }
    FakeWebsiteData& fake_website_data() { return website_data_; }
    // Creates window `main` showing the application's page.
    std::shared_ptr<FakeWindow> add_main_window();
    std::shared_ptr<FakeWindow> fake_window(std::string_view label);
    // The creation options of a window made through create_window.
    const WindowDefinition* options_of(std::string_view label) const;

    // The page in a window sends {"cmd", "args"}; returns the envelope once the answer has
    // reached the main thread (pumping it), or nullopt after the limit.
    std::optional<std::string> invoke(std::string_view label, const std::string& command,
                                      const nlohmann::json& args = nlohmann::json::object(),
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Events delivered to the page in a window, in order: (name, payload JSON text).
    std::vector<std::pair<std::string, std::string>> delivered(std::string_view label) const;
    // Events emitted by the program (before filtering), in order.
    std::vector<std::pair<std::string, std::string>> emitted() const;
    const NavigationGuard& guard() const { return guard_; }

  private:
    struct Page {
        std::shared_ptr<FakeWindow> window;
        EventSubscriptions subscriptions;
        std::vector<std::pair<std::string, std::string>> received;
        WindowDefinition options;
    };
    PageView view_of(Page& page);

    FakeMainThread main_;
    FakeWebsiteData website_data_;
    Bridge bridge_;
    NavigationGuard guard_;
    std::map<std::string, Page, std::less<>> pages_;
    mutable std::mutex emitted_mutex_;
    std::vector<std::pair<std::string, std::string>> emitted_;
};

}  // namespace vantor::test
