#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace vantor {

// A check of one address, given by the platform (the application-page filter parses addresses
// the way the web engine does).
using UrlFilter = std::function<bool(const std::string& url)>;

// The application-wide navigation check of every web view: sign-in windows are judged by the
// sign-in filter, every other window (`main` included) by the application-page filter.
bool allow_navigation(std::string_view label, const std::string& url, const UrlFilter& app_pages);

// The shell's navigation guard (the plugin "navigation-guard") over the application-page filter.
NavigationGuard make_navigation_guard(UrlFilter app_pages);

}  // namespace vantor
