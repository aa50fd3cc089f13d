#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vantor {

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    // Unix seconds; none for a session cookie.
    std::optional<std::int64_t> expires;
    bool secure = false;
    bool http_only = false;
};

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
