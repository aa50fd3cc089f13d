// The program's entry: the single-instance application, the shell with the navigation guard and
// the command dispatcher, the setup step, then the event loop until Quit.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/product.h"
#include "config/configuration.h"
#include "config/page_assets.h"
#include "host/commands.h"
#include "host/instance.h"
#include "host/navigation_guard.h"
#include "host/setup.h"
#include "host/tray_glyph.h"
#include "platform/autostart.h"
#include "platform/gtk/gtk_menu.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/navigation.h"
#include "platform/gtk/x11_hotkey.h"
#include "platform/idle.h"
#include "platform/notifier.h"
#include "platform/pointer.h"
#include "platform/shell_events.h"

namespace vantor {

namespace {

// Ends the process at once: the refresh, connection and drag threads are still running, so no
// static destructor may run under them.
[[noreturn]] void exit_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

[[noreturn]] void fatal(const std::string& error) {
    std::fprintf(stderr, "error while running %s: %s\n", std::string(kProduct.name).c_str(),
                 error.c_str());
    exit_now(1);
}

std::vector<std::string> arguments_of(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) {
        out.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return out;
}

// Everything the running instance keeps until exit.
struct Running {
    std::vector<std::string> arguments;
    AppConfig config;
    std::unique_ptr<gtk::GtkShell> shell;
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<HostContext> host;
    std::shared_ptr<MenuService> menus;
    std::shared_ptr<TrayService> trays;
    std::shared_ptr<GlobalHotkey> hotkey;
};

// Launch at login starts this very executable, without arguments.
std::shared_ptr<LaunchAtLogin> make_autostart() {
    auto dir = autostart_dir();
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!dir || ec) {
        return nullptr;
    }
    return make_xdg_autostart(*dir, self);
}

// A transparent window on a screen that no compositing manager composites is drawn black.
void warn_without_compositing(const AppConfig& config) {
    const bool transparent = std::ranges::any_of(
        config.windows, [](const WindowDefinition& w) { return w.create && w.transparent; });
    GdkScreen* screen = gdk_screen_get_default();
    if (transparent && screen != nullptr && !gdk_screen_is_composited(screen)) {
        std::fprintf(stderr,
                     "%s needs a compositing manager for its transparent window: none runs on "
                     "this screen, so the widget shows as a black rectangle.\n",
                     std::string(kProduct.name).c_str());
    }
}

// The first instance: the shell, the application handle, the plugins, the dispatcher, the
// declared window and the setup step. Every failure is fatal.
void on_startup(GApplication* application, gpointer data) {
    auto* running = static_cast<Running*>(data);
    // The application lives with no window at all until Quit.
    g_application_hold(application);

    auto data_dir = vantor::data_dir();
    if (!data_dir) {
        fatal("Could not resolve the application data directory");
    }
    auto shell = gtk::GtkShell::create(running->config, *data_dir / "webkit");
    if (!shell) {
        fatal(shell.error().message);
    }
    running->shell = std::move(*shell);
    gtk::GtkShell& gtk_shell = *running->shell;

    // The notification, launch-at-login and hotkey services, the menu and the tray; the tray
    // tooltip service exists before setup builds the icon.
    running->menus = gtk::make_menu_service(gtk_shell.gtk_main_thread());
    running->trays = gtk::make_tray_service(gtk_shell.gtk_main_thread());
    running->hotkey = gtk::make_x11_hotkey();

    AppServices services;
    services.shell = &gtk_shell;
    services.tray = tray_tooltip_by_id(running->trays, "main");
    services.events = make_shell_event_sink(gtk_shell);
    services.notifier = make_libnotify_notifier(std::string(kProduct.name));
    services.idle = make_x11_idle_source();
    services.pointer = make_x11_pointer_device();
    services.config_dir = config_dir();
    services.data_dir = data_dir;
    services.quit = [] { exit_now(0); };
    running->app = std::make_shared<AppHandle>(std::move(services));

    gtk_shell.set_navigation_guard(make_navigation_guard(gtk::allow_app_navigation));
    gtk_shell.set_command_dispatcher(make_invoke_handler(running->app));

    if (auto created = gtk_shell.create_declared_windows(); !created) {
        fatal(created.error().message);
    }
    warn_without_compositing(running->config);
    SetupContext context;
    context.arguments = running->arguments;
    context.menus = running->menus;
    context.trays = running->trays;
    context.hotkey = running->hotkey;
    context.autostart = make_autostart();
    context.tray_icon = tray_glyph();
    auto setup = setup_app(running->app, context);
    if (!setup) {
        fatal(setup.error().message);
    }
    running->host = std::move(*setup);
}

// Called in the first instance for its own launch (handled by setup) and for every later
// launch, whose arguments and working directory arrive here; the later launch exits with 0.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* running = static_cast<Running*>(data);
    if (!g_application_command_line_get_is_remote(command_line) || !running->app) {
        return 0;
    }
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments = arguments_of(argc, argv);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    on_second_instance(*running->app, arguments, cwd != nullptr ? cwd : "");
    return 0;
}

}  // namespace

[[noreturn]] void run_app(int argc, char** argv) {
    // Window positions, the hotkey and the pointer state need X11; Wayland sessions use XWayland.
    setenv("GDK_BACKEND", "x11", 1);
    gtk::prepare_web_process_environment();
    std::signal(SIGPIPE, SIG_IGN);
    prepare_x11_threads();

    static Running running;
    running.arguments = arguments_of(argc, argv);
    running.config = make_app_config(page_assets());

    // Without a display GTK would abort inside the application's start-up.
    if (!gtk_init_check(nullptr, nullptr)) {
        fatal("Could not open the display");
    }

    // One instance per session bus; without a session bus this process is the only one.
    GtkApplication* application =
        gtk_application_new(kBundleId, G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), &running);
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &running);

    // Stopped from outside, it ends like Quit.
    auto stop = [](gpointer) -> gboolean { exit_now(0); };
    g_unix_signal_add(SIGTERM, stop, nullptr);
    g_unix_signal_add(SIGINT, stop, nullptr);

    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    // Only a later launch gets here: its first instance has answered.
    exit_now(status);
}

}  // namespace vantor

int main(int argc, char** argv) {
    vantor::run_app(argc, argv);
}
