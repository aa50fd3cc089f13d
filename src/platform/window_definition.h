#pragma once

#include <optional>
#include <string>

namespace vantor {

// A window the configuration declares; the shell creates it at startup. Sizes are logical pixels.
// Settings only other desktops read (shadow, traffic lights, link previews, ...) are not modelled.
struct WindowDefinition {
    std::string label;
    // Path of the page in the page-file table.
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<int> x;
    std::optional<int> y;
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
};

}  // namespace vantor
