#pragma once
// File-system steps the standard library has no word for: moving a file without replacing
// anything, and keeping the application's own files to their owner.

#include <filesystem>
#include <system_error>

namespace tesmar::platform {

// Gives a file a new name in the same file system unless that name is taken: then nothing changes
// and the answer is std::errc::file_exists, whatever holds the name (a file, a folder, a link).
std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Takes every access of the group and of others away from a file or folder; never adds one.
// Best effort: a file system that keeps no such permissions, or a file of another owner, stays
// as it is. (The per-user data folder of Windows is private already.)
void restrict_to_owner(const std::filesystem::path& path);

}  // namespace tesmar::platform
