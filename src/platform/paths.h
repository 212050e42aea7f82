#pragma once
// Where things are: the executable, the user's folders, environment variables.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tesmar::platform {

// The running executable's own path.
Result<std::filesystem::path> current_exe_path();

// A path as UTF-8 text, every invalid character replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// A path made from UTF-8 text.
std::filesystem::path path_from_text(std::string_view text);

// The raw value of an environment variable, or nothing when it is not set.
std::optional<std::string> env_var(const std::string& name);

// The base of per-user application data (LocalAppData on Windows, the XDG data home here).
Result<std::filesystem::path> local_data_base_dir();

// The base of per-user files that may be made again at will (the XDG cache home here).
Result<std::filesystem::path> local_cache_base_dir();

// The name of the variable that holds the user's profile folder on this platform.
std::string_view user_profile_variable();

// The separator that joins folder names in texts shown to the user.
char native_separator();

}  // namespace tesmar::platform
