#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace vantor {

// "claude-connect", or "claude-auth-" followed by one or more ASCII digits.
bool is_sign_in_label(std::string_view label);

// A check of one address, given by the platform (address parsing belongs to it).
using UrlFilter = std::function<bool(const std::string& url)>;

// The application-wide navigation check of every web view: sign-in windows are judged by the
// sign-in filter, every other window (`main` included) by the application-page filter.
bool allow_navigation(std::string_view label, const std::string& url, const UrlFilter& app_pages,
                      const UrlFilter& sign_in);

// The shell's navigation guard over the two filters.
NavigationGuard make_navigation_guard(UrlFilter app_pages, UrlFilter sign_in);

}  // namespace vantor
