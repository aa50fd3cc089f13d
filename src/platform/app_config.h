#pragma once

#include <vector>

#include "base/product.h"
#include "platform/asset_table.h"
#include "platform/command_permissions.h"
#include "platform/security_policy.h"
#include "platform/window_definition.h"

namespace vantor {

// Everything the shell reads once at startup; immutable afterwards.
struct AppConfig {
    const ProductInfo* product;
    std::vector<WindowDefinition> windows;
    const SecurityPolicy* security_policy;
    const CommandPermissions* permissions;
    const AssetTable* assets;
};

}  // namespace vantor
