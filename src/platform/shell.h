#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/bridge.h"
#include "platform/geometry.h"
#include "platform/main_thread.h"
#include "platform/website_data.h"
#include "platform/window.h"
#include "platform/window_definition.h"

namespace vantor {

class Window;

// The application-wide navigation check, given the window label too.
using NavigationGuard = std::function<bool(const std::string& label, const std::string& url)>;

// The desktop web-view shell: windows with one web view each, the page bridge, events to the
// page, the website data store and the event loop.
class Shell {
  public:
    virtual ~Shell() = default;

    virtual MainThread& main_thread() = 0;
    virtual WebsiteData& website_data() = 0;

    // Main thread. Fails when the label is taken.
    virtual Result<std::shared_ptr<Window>> create_window(const WindowDefinition& definition) = 0;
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
