#include "host/navigation_guard.h"

#include <algorithm>

namespace vantor {

bool is_sign_in_label(std::string_view label) {
    constexpr std::string_view kConnect = "claude-connect";
    constexpr std::string_view kPopupPrefix = "claude-auth-";
    if (label == kConnect) {
        return true;
    }
    if (!label.starts_with(kPopupPrefix)) {
        return false;
    }
    std::string_view number = label.substr(kPopupPrefix.size());
    return !number.empty() &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool allow_navigation(std::string_view label, const std::string& url, const UrlFilter& app_pages,
                      const UrlFilter& sign_in) {
    const UrlFilter& filter = is_sign_in_label(label) ? sign_in : app_pages;
    return filter && filter(url);
}

NavigationGuard make_navigation_guard(UrlFilter app_pages, UrlFilter sign_in) {
    return [app_pages = std::move(app_pages), sign_in = std::move(sign_in)](
               const std::string& label, const std::string& url) {
        return allow_navigation(label, url, app_pages, sign_in);
    };
}

}  // namespace vantor
