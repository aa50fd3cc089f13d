#pragma once

#include <string>
#include <string_view>

namespace vantor {

// The page files are served under this custom scheme and host; the origin is what the bridge and
// the event delivery compare the sender's page against.
inline constexpr std::string_view kPageScheme = "vantor";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "vantor://localhost";

// "vantor://localhost" followed by the path ("/index.html").
inline std::string page_url(std::string_view path) {
    std::string url(kPageOrigin);
    if (path.empty() || path.front() != '/') {
        url += '/';
    }
    url += path;
    return url;
}

}  // namespace vantor
