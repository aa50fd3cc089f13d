/*
 * Shows, centres and resets the widget window and answers a later launch of the program. Window
 * work goes to the main thread through the shell held by the application's services, and a missing
 * window comes back as an error instead of stopping the process. A reset also sets the store's
 * atomic flag, which get_widget_position reports, so the order of window work, flag and event
 * matters.
 */
#include "host/instance.h"

#include <algorithm>

#include "host/placement.h"
#include "platform/shell.h"

namespace vantor {

namespace {

// Runs fn on the main thread (inline there) and hands back its status; a loop that has
// stopped counts as a missing window.
template <class F>
Status on_main(const AppHandle& app, F&& fn) {
    Shell& shell = managed_shell(app);
    // `fn` and `shell` are captured by reference, which holds because the caller waits here until
    // the call is over.
    auto result = call_on_main(shell.main_thread(), [&]() -> Status { return fn(shell); });
    return result ? std::move(*result) : Status(Error{kWidgetWindowNotFound});
}

// The payload is the JSON text null, as these events carry no data. Without an event service
// nothing is sent, and a failed send is dropped.
void send_event(const AppHandle& app, std::string_view event) {
    if (const auto& events = app.services().events) {
        (void)events->emit(event, "null");
    }
}

Status show_main(Shell& shell) {
    auto window = shell.window(kMainWindowLabel);
    if (!window) {
        return Error{kWidgetWindowNotFound};
    }
    return window->show();
}

}  // namespace

Shell& managed_shell(const AppHandle& app) {
    Shell* shell = app.services().shell;
    if (shell == nullptr) {
        std::fputs("state not managed: Shell\n", stderr);
        std::abort();
    }
    return *shell;
}

bool has_reset_argument(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), kResetPositionArgument) != arguments.end();
}

Status show_widget(const AppHandle& app) {
    return on_main(app, show_main);
}

Status reset_widget_position(const AppHandle& app) {
    Store& store = app.get<Store>("Store");
    return on_main(app, [&](Shell& shell) -> Status {
        auto window = shell.window(kMainWindowLabel);
        if (!window) {
            return Error{kWidgetWindowNotFound};
        }
        if (auto centred = window->center(); !centred) {
            return centred;
        }
        // Cleared after the centring has worked and before the show, so a show that fails still
        // leaves the flag down.
        store.reset_requested.store(false, std::memory_order_release);
        return show_main(shell);
    });
}

void request_position_reset(const AppHandle& app) {
    Store& store = app.get<Store>("Store");
    (void)reset_widget_position(app);
    // Must follow the reset above, which lowers the flag when centring works; raised earlier, it
    // would be lost. It also precedes the event, so a page that asks for the position on receiving
    // it finds `reset` true.
    store.reset_requested.store(true, std::memory_order_release);
    send_event(app, kResetPositionEvent);
}

void on_second_instance(const AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& /*working_directory*/) {
    if (has_reset_argument(arguments)) {
        request_position_reset(app);
        return;
    }
    // Show and event run in one main-thread call, so the event follows the show. A failed show
    // does not hold the event back; only a missing window does.
    Shell& shell = managed_shell(app);
    (void)call_on_main(shell.main_thread(), [&] {
        auto window = shell.window(kMainWindowLabel);
        if (!window) {
            return false;
        }
        (void)window->show();
        send_event(app, kRevealWidgetEvent);
        return true;
    });
}

}  // namespace vantor
