#pragma once

#include <string>

#include "util/result.h"

namespace tesmar::reveal {

// Opens the file manager at a folder, or at the folder that holds a file with the file
// selected: a path that is not an existing folder, and any path with `parent`, is selected in
// its parent folder. Does not wait for the file manager.
Status reveal_path(const std::string& path, bool parent);

}  // namespace tesmar::reveal
