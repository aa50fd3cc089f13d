#include "config/configuration.h"

#include "base/product.h"

namespace vantor {

const WindowDefinition& main_window_definition() {
    static const WindowDefinition definition = [] {
        WindowDefinition d;
        d.label = "main";
        d.url = "/index.html";
        d.title = std::string(kProduct.name);
        d.inner_size = LogicalSize{480, 58};
        d.visible = false;
        d.center = false;
        d.transparent = true;
        d.decorations = false;
        d.shadow = false;
        d.always_on_top = true;
        d.skip_taskbar = true;
        d.skip_pager = true;
        d.resizable = false;
        d.maximizable = false;
        d.minimizable = false;
        d.closable = true;
        d.focus = false;
        d.focusable = true;
        d.background_throttling = false;
        d.drag_drop_enabled = true;
        d.zoom_hotkeys_enabled = false;
        d.incognito = false;
        d.javascript_disabled = false;
        d.default_context_menu = false;
        // The page's clear frame around the widget, where the pills' shadows fade out.
        d.input_inset = 32;
        return d;
    }();
    return definition;
}

}  // namespace vantor
