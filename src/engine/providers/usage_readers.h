#pragma once

#include <memory>
#include <string_view>

#include "engine/app_state.h"
#include "engine/refresh.h"

namespace vantor {

// The refresh task's reader of a provider id over that provider's persistent state (with its
// account slot), as setup creates it. Null for an id whose provider this build does not have.
std::unique_ptr<UsageReader> make_usage_reader(std::string_view provider,
                                               const std::shared_ptr<AppHandle>& app);

}  // namespace vantor
