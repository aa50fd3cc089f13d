#pragma once

#include <string>

#include "base/product.h"

namespace vantor::test {

// The program as this build tree built it.
inline std::string app_binary() {
    return std::string(VANTOR_BINARY_DIR) + "/src/app/" + std::string(kProduct.executable_name);
}

}  // namespace vantor::test
