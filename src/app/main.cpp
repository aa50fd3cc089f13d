#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "config/page_assets.h"
#include "engine/paths.h"
#include "platform/idle.h"
#include "platform/gtk/gtk_shell.h"

int main(int argc, char** argv) {
    // Window positions, the hotkey and the pointer state need X11; Wayland sessions use XWayland.
    setenv("GDK_BACKEND", "x11", 1);
    std::signal(SIGPIPE, SIG_IGN);
    vantor::prepare_x11_threads();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "vantor: could not open the display\n");
        return 1;
    }
    auto data = vantor::data_dir();
    if (!data) {
        std::fprintf(stderr, "vantor: HOME is not set\n");
        return 1;
    }
    const vantor::AppConfig config = vantor::make_app_config(vantor::page_assets());
    auto shell = vantor::gtk::GtkShell::create(config, *data / "webkit");
    if (!shell) {
        std::fprintf(stderr, "vantor: %s\n", shell.error().message.c_str());
        return 1;
    }
    // Stopped from outside, it ends like Quit: the loop returns and the process exits with 0.
    auto stop = [](gpointer target) -> gboolean {
        static_cast<vantor::gtk::GtkShell*>(target)->quit();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, stop, shell->get());
    g_unix_signal_add(SIGINT, stop, shell->get());
    if (auto created = (*shell)->create_declared_windows(); !created) {
        std::fprintf(stderr, "vantor: %s\n", created.error().message.c_str());
        return 1;
    }
    return (*shell)->run();
}
