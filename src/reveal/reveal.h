#pragma once

#include <string>

#include "util/result.h"

namespace tesmar::reveal {

// Opens the file manager at a path (or at its parent folder, with the file selected).
Status reveal_path(const std::string& path, bool parent);

}  // namespace tesmar::reveal
