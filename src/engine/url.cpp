#include "engine/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace vantor {

namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// The authority of an http(s) address: between "://" and the first "/", "?" or "#".
std::string_view authority(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    std::string_view rest = url.substr(scheme_end + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string url_host(std::string_view url) {
    std::string_view auth = authority(url);
    // User information could make a host look like loopback when it is not.
    if (auth.empty() || auth.find('@') != std::string_view::npos) {
        return {};
    }
    if (auth.front() == '[') {
        const auto close = auth.find(']');
        if (close == std::string_view::npos) {
            return {};
        }
        return ascii_lower(auth.substr(1, close - 1));
    }
    return ascii_lower(auth.substr(0, auth.find(':')));
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") {
        return true;
    }
    in_addr addr{};
    const std::string h(host);
    if (inet_pton(AF_INET, h.c_str(), &addr) == 1) {
        return (ntohl(addr.s_addr) >> 24) == 127;
    }
    return false;
}

bool is_allowed_base(std::string_view base) {
    if (starts_with_ci(base, "https://")) {
        return !url_host(base).empty();
    }
    if (starts_with_ci(base, "http://")) {
        return is_loopback_host(url_host(base));
    }
    return false;
}

}  // namespace vantor
