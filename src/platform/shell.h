#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/bridge.h"
#include "platform/geometry.h"
#include "platform/main_thread.h"
#include "platform/website_data.h"
#include "platform/window.h"

namespace vantor {

class Window;

// Decides whether a web view may load an address. Main thread; keeps no state.
using NavigationHook = std::function<bool(const std::string& url)>;
// The application-wide navigation check, given the window label too.
using NavigationGuard = std::function<bool(const std::string& label, const std::string& url)>;

// The opener's web-view configuration, handed over to the window created for its request.
struct RelatedView {
    std::shared_ptr<void> native;
};

// A page's request for a new window (a link with a target, window.open).
struct NewWindowRequest {
    std::string url;
    std::optional<LogicalSize> size;
    std::optional<LogicalPosition> position;
    RelatedView opener;
};

// Answers a new-window request with a window it created (with `related` set to the request's
// opener), or nullptr to deny. Main thread.
using NewWindowHook = std::function<std::shared_ptr<Window>(const NewWindowRequest& request)>;

// A window created at run time (sign-in windows and their pop-ups).
struct WindowOptions {
    std::string label;
    // An application page ("vantor://localhost/...") or an outside address.
    std::string url = "about:blank";
    std::string title;
    std::optional<LogicalSize> inner_size;
    // The smallest content size the user may resize the window to.
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalPosition> position;
    bool visible = true;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    // Without a hook, a window may load only the application's pages and "about:blank".
    NavigationHook on_navigation;
    // Without a hook, every request is denied.
    NewWindowHook on_new_window;
    // Set when answering a NewWindowRequest.
    std::optional<RelatedView> related;
};

// The desktop web-view shell: windows with one web view each, the page bridge, events to the
// page, the website data store and the event loop.
class Shell {
  public:
    virtual ~Shell() = default;

    virtual MainThread& main_thread() = 0;
    virtual WebsiteData& website_data() = 0;

    // Main thread. Fails when the label is taken.
    virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
    // Main thread; nullptr when no open window has the label.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    virtual std::vector<std::shared_ptr<Window>> windows() = 0;

    // Installs the program's command dispatcher (before the first page loads).
    virtual void set_command_dispatcher(CommandDispatcher dispatcher) = 0;
    // Installs the application-wide navigation check, applied with each window's own hook.
    virtual void set_navigation_guard(NavigationGuard guard) = 0;

    // Sends an event with its payload (JSON text) to every web view subscribed to it: only those
    // of window `main` showing the application's own pages. Any thread; delivered in order.
    virtual void emit(std::string event, std::string payload_json) = 0;
};

}  // namespace vantor
