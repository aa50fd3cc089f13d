/*
 * Chooses the address check by window label and wraps that choice, with the application-page
 * filter, as the shell's guard.
 */
#include "host/navigation_guard.h"

#include "host/claude_account/sign_in_filter.h"

namespace vantor {

bool allow_navigation(std::string_view label, const std::string& url, const UrlFilter& app_pages) {
    if (is_sign_in_label(label)) {
        return sign_in_navigation_allowed(url);
    }
    // An empty filter refuses the address; calling it would throw std::bad_function_call.
    return app_pages && app_pages(url);
}

NavigationGuard make_navigation_guard(UrlFilter app_pages) {
    return [app_pages = std::move(app_pages)](const std::string& label, const std::string& url) {
        return allow_navigation(label, url, app_pages);
    };
}

}  // namespace vantor
