#pragma once
// Showing a file or a folder in the user's file manager.

#include <filesystem>
#include <string>

#include "util/result.h"

namespace tesmar::platform {

// With `select`, opens the folder that holds `target` with `target` selected; otherwise opens
// the folder `target`. Does not wait for the file manager. A relative path counts from the
// current folder. The error is the system's text of a file manager that could not be started.
Status show_in_file_manager(const std::filesystem::path& target, bool select);

// The file URI of an absolute path, every byte outside the URI's unreserved set escaped.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace tesmar::platform
