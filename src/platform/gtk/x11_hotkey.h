#pragma once

#include <memory>

#include "platform/hotkey.h"

namespace vantor::gtk {

// Global hotkeys as passive key grabs on the X11 root window of GDK's display. Main thread,
// after GTK is initialised; the handler runs on the main thread.
std::shared_ptr<GlobalHotkey> make_x11_hotkey();

}  // namespace vantor::gtk
