#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/geometry.h"

namespace vantor {

class Window;

// Decides whether a web view may load an address. Main thread; keeps no state.
using NavigationHook = std::function<bool(const std::string& url)>;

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

// A window with one web view, as the configuration declares it (the shell creates it at startup)
// or a task creates it at run time (sign-in windows and their pop-ups). Sizes and positions are
// logical pixels. Settings only other desktops read (traffic lights, link previews, ...) are not
// modelled; those kept that no backend here applies (shadow, always below, all workspaces, ...)
// say what the declaration means.
struct WindowDefinition {
    std::string label;
    // An application page ("/index.html" from the page-file table, or "vantor://localhost/...")
    // or an outside address.
    std::string url = "about:blank";
    std::string title;
    // None: the backend's size, or the one a new-window request asks for.
    std::optional<LogicalSize> inner_size;
    // The smallest content size the user may resize the window to.
    std::optional<LogicalSize> min_inner_size;
    // None: the window system places the window.
    std::optional<LogicalPosition> position;
    // Declared windows: created at startup.
    bool create = true;
    bool visible = true;
    bool center = false;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool skip_pager = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    // Takes the keyboard focus when first shown.
    bool focus = true;
    bool focusable = true;
    bool visible_on_all_workspaces = false;
    // False: timers and animations keep full rate while the window is hidden or covered.
    bool background_throttling = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    // False: the persistent website data store is used.
    bool incognito = false;
    bool javascript_disabled = false;
    // The web view's own context menu (reload, inspect); the widget page brings its own menu.
    bool default_context_menu = true;
    // Logical pixels along each edge where the window takes no pointer input, so presses there
    // reach the window below: the clear frame a transparent page keeps around its content.
    int input_inset = 0;

    // Run-time windows only.
    // Without a hook, a window may load only the application's pages and "about:blank".
    NavigationHook on_navigation;
    // Without a hook, every request is denied.
    NewWindowHook on_new_window;
    // Set when answering a NewWindowRequest.
    std::optional<RelatedView> related;
};

}  // namespace vantor
