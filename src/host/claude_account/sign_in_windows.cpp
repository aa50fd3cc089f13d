/*
 * Builds the connect window's options and its pop-ups, and lets worker threads look up, raise and
 * close windows. Navigations in both kinds of window, and the address of a requested pop-up, go
 * through sign_in_navigation_allowed. Lookups and raising run on the main thread while the caller
 * waits; closes are only posted, so a window may still exist when a close function returns.
 */
#include "host/claude_account/sign_in_windows.h"

#include <atomic>
#include <string>

#include "host/app_state.h"
#include "host/claude_account/sign_in_filter.h"

namespace vantor {

namespace {

std::atomic<uint64_t> g_popup_counter{1};

bool filter(const std::string& url) {
    return sign_in_navigation_allowed(url);
}

}  // namespace

uint64_t next_sign_in_popup_number() {
    return g_popup_counter.fetch_add(1);
}

WindowOptions connect_window_options(std::shared_ptr<AppHandle> app, const std::string& web_base) {
    WindowOptions options;
    options.label = std::string(kConnectWindowLabel);
    options.url = web_base + "/login";
    options.title = std::string(kConnectWindowTitle);
    options.inner_size = kConnectWindowSize;
    options.min_inner_size = kConnectWindowMinSize;
    options.visible = true;
    options.on_navigation = filter;
    // The handler owns a share of the app, which keeps it alive as long as the handler exists. The
    // shell is looked up per request, and a missing one denies the pop-up.
    options.on_new_window = [app = std::move(app)](const NewWindowRequest& request) {
        Shell* shell = app->services().shell;
        return shell != nullptr ? open_sign_in_popup(*shell, request) : nullptr;
    };
    return options;
}

std::shared_ptr<Window> open_sign_in_popup(Shell& shell, const NewWindowRequest& request) {
    if (!sign_in_navigation_allowed(request.url)) {
        return nullptr;
    }
    WindowOptions options;
    options.label = std::string(kPopupLabelPrefix) + std::to_string(next_sign_in_popup_number());
    // Only the filter reads request.url; the new window itself starts on about:blank, which the
    // filter also allows.
    options.url = "about:blank";
    options.title = std::string(kPopupWindowTitle);
    options.inner_size = request.size;
    options.position = request.position;
    options.related = request.opener;
    options.on_navigation = filter;
    // A pop-up opens no pop-ups of its own.
    options.on_new_window = [](const NewWindowRequest&) -> std::shared_ptr<Window> {
        return nullptr;
    };
    auto created = shell.create_window(options);
    if (!created) {
        return nullptr;
    }
    std::shared_ptr<Window> window = *created;
    // A pop-up that cannot be shown or raised is closed before the request is denied, so no unseen
    // window stays behind.
    if (!window->show() || !window->bring_to_front()) {
        (void)window->close();
        return nullptr;
    }
    return window;
}

bool window_exists(Shell& shell, std::string_view label) {
    return call_on_main(shell.main_thread(), [&] {
               return shell.window(label) != nullptr;
           }).value_or(false);
}

Status bring_window_to_front(Shell& shell, std::string_view label, bool center) {
    // Two results are nested: the outer one fails when the main thread did not run the call, the
    // inner one carries the first window failure.
    auto result = call_on_main(shell.main_thread(), [&]() -> Status {
        std::shared_ptr<Window> window = shell.window(label);
        if (!window) {
            return Error{kWindowClosedError};
        }
        if (auto shown = window->show(); !shown) {
            return shown;
        }
        if (center) {
            if (auto centred = window->center(); !centred) {
                return centred;
            }
        }
        return window->bring_to_front();
    });
    if (!result) {
        return Error{"The main thread has stopped"};
    }
    return *result;
}

// The label is copied because the caller's view may be gone when the task runs; the shell is held
// by reference and must outlive it.
void close_window(Shell& shell, std::string_view label) {
    (void)shell.main_thread().post([&shell, label = std::string(label)] {
        if (auto window = shell.window(label)) {
            (void)window->close();
        }
    });
}

void close_sign_in_windows(Shell& shell) {
    (void)shell.main_thread().post([&shell] {
        for (const auto& window : shell.windows()) {
            if (is_sign_in_popup_label(window->label())) {
                (void)window->close();
            }
        }
    });
}

}  // namespace vantor
