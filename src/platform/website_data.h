#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/cookie.h"
#include "base/result.h"

namespace vantor {

inline constexpr const char* kCookiesReadError = "Could not read the web sign-in cookies";
inline constexpr const char* kWebsiteDataClearError = "Could not clear the website data";

// The persistent website data store that every web view shares. Both operations are for worker
// threads: they hand the work to the main thread and wait for it, up to a bounded time. Called on
// the main thread they fail at once instead of blocking the event loop.
class WebsiteData {
  public:
    virtual ~WebsiteData() = default;
    // The cookies the store would send to this address.
    virtual Result<std::vector<Cookie>> cookies(const std::string& url) = 0;
    // Removes every kind of website data (cookies, storage, caches) of every site.
    virtual Status clear_all() = 0;
};

}  // namespace vantor
