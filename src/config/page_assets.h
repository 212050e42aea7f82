#pragma once
// The page files built into the executable (generated at build time from pages/).

#include "shell/context.h"

namespace tesmar::config {

shell::PageAssetSet built_in_page_assets();

}  // namespace tesmar::config
