#include "config/configuration.h"

namespace vantor {

AppConfig make_app_config(const AssetTable& assets) {
    return AppConfig{
        .product = &kProduct,
        .windows = {main_window_definition()},
        .security_policy = &security_policy(),
        .permissions = &command_permissions(),
        .assets = &assets,
    };
}

}  // namespace vantor
