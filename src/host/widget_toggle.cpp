/*
 * Turns tray clicks and hotkey presses into one show-or-hide toggle of the main window, decided by
 * asking the window itself and not by a remembered flag.
 */
#include "host/widget_toggle.h"

namespace vantor {

void toggle_widget(const HostContext& host) {
    if (host.shell == nullptr) {
        return;
    }
    std::shared_ptr<Window> window = host.shell->window("main");
    if (!window) {
        return;
    }
    Result<bool> visible = window->is_visible();
    if (visible && *visible) {
        (void)window->hide();
        return;
    }
    (void)window->show();
    if (const auto& events = host.app->services().events) {
        (void)events->emit("reveal-widget", "null");
    }
}

void on_tray_icon_event(const HostContext& host, const TrayEvent& event) {
    // Without the state test, a click reported as both down and up would toggle twice.
    if (event.kind == TrayEvent::Kind::click && event.button == MouseButton::left &&
        event.state == ButtonState::up) {
        toggle_widget(host);
    }
}

void on_hotkey(const HostContext& host, const Shortcut&, ShortcutState state) {
    if (state == ShortcutState::pressed) {
        toggle_widget(host);
    }
}

}  // namespace vantor
