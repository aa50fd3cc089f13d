#pragma once

#include <string_view>

#include "base/paths.h"

namespace vantor {

// The product fields of the compiled-in application configuration.
struct ProductInfo {
    std::string_view name;
    std::string_view version;
    // Names the per-user configuration and data directories.
    std::string_view identifier;
    std::string_view executable_name;
    std::string_view package_name;
    std::string_view description;
};

inline constexpr ProductInfo kProduct{
    .name = "Vantor",
    .version = "0.1.3",
    .identifier = kBundleId,
    .executable_name = "vantor-customer",
    .package_name = "vantor",
    .description = "Always-on-top usage meter for Claude and Codex plan limits",
};

}  // namespace vantor
