#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace vantor
