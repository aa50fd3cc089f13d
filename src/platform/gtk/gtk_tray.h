#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/main_thread.h"
#include "platform/tray.h"

namespace vantor::gtk {

// Tray icons as GtkStatusIcon (XEmbed system tray). Created on the main thread.
std::shared_ptr<TrayService> make_tray_service(std::shared_ptr<MainThread> main);

// Backend access (tests): the status icon behind a tray icon of this service, or null.
GtkStatusIcon* native_status_icon(TrayIcon& icon);

// The icon image as drawn: a template's shape tinted with `color`, else the image as it is.
GdkPixbuf* make_icon_pixbuf(const RgbaImage& image, bool is_template, const GdkRGBA& color);

// The desktop theme's foreground colour, as a themed window's text shows it.
GdkRGBA theme_foreground();

}  // namespace vantor::gtk
