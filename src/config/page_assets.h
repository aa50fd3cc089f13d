#pragma once

#include "platform/asset_table.h"

namespace vantor {

// The widget page: the files of the page folder, generated into the build.
const AssetTable& page_assets();

}  // namespace vantor
