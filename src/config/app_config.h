#pragma once

#include <vector>

#include "config/asset_table.h"
#include "config/command_permissions.h"
#include "base/product.h"
#include "config/security_policy.h"
#include "config/window_definition.h"

namespace vantor {

// Everything the shell reads once at startup; immutable afterwards.
struct AppConfig {
    const ProductInfo* product;
    std::vector<WindowDefinition> windows;
    const SecurityPolicy* security_policy;
    const CommandPermissions* permissions;
    const AssetTable* assets;
};

// The application's configuration around a page-file table (the widget page, or a test page).
AppConfig make_app_config(const AssetTable& assets);

}  // namespace vantor
