#pragma once
// File-system steps the standard library has no word for: moving a file without replacing
// anything, keeping the application's own files to their owner, and removing a folder of ours
// from a place that others may write to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tesmar::platform {

// Gives a file a new name in the same file system unless that name is taken: then nothing changes
// and the answer is std::errc::file_exists, whatever holds the name (a file, a folder, a link).
std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Takes every access of the group and of others away from a file or folder; never adds one.
// Best effort: a file system that keeps no such permissions, or a file of another owner, stays
// as it is. (The per-user data folder of Windows is private already.)
void restrict_to_owner(const std::filesystem::path& path);

// Creates one folder (no parents) that only its owner may use from the moment it exists. Fails with
// std::errc::file_exists when the name is taken by anything, a link included.
std::error_code create_private_dir(const std::filesystem::path& path);

// Which file a path named when it was looked at: the same identity later means the very same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the folder at `path` itself (a link is not followed, so a link has none);
// nothing when no folder is there.
std::optional<FileIdentity> folder_identity(const std::filesystem::path& path);

// Whether the file is this user's own.
bool is_users_own(const FileIdentity& identity);

// Removes the folder at `path` with everything in it, but only while it is the very folder of
// `identity`; nothing is followed through a link, also inside, so what another program puts at
// that name or inside meanwhile takes nothing else with it. Best effort: errors leave the rest
// where it is.
void remove_folder(const std::filesystem::path& path, const FileIdentity& identity);

}  // namespace tesmar::platform
