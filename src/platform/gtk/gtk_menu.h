#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/main_thread.h"
#include "platform/menu.h"

namespace vantor::gtk {

// The menu service on GTK 3 menus. Created on the main thread; the handles may be used from
// any thread (carried out on the main thread, the caller waiting).
std::shared_ptr<MenuService> make_menu_service(std::shared_ptr<MainThread> main);

// Backend access (the tray, tests): the GtkMenu of a context menu and the widget of an entry of
// this service; null for anything else.
GtkMenu* native_menu(ContextMenu& menu);
GtkWidget* native_widget(MenuEntry& entry);

}  // namespace vantor::gtk
