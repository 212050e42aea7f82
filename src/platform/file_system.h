#pragma once
// File-system steps the standard library has no word for: folders held open so that a name
// changed by someone else changes nothing of what is done in them, moving a file without
// replacing anything, keeping the application's own files to their owner, and removing a folder
// of ours from a place that others may write to.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "util/result.h"

namespace tesmar::platform {

// Which file a path named when it was looked at: the same identity later means the very same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;
  bool operator==(const FileIdentity&) const = default;
};

class CreatedFile;

// A folder held open. Whatever later happens to its name (a rename, another folder or a link put
// in its place), what is done through it happens in this very folder. Move-only; closes on
// destruction. Errors are the system's.
class OpenFolder {
 public:
  // The folder at `path`; a link there is followed (whoever gave the path named it so).
  static Result<OpenFolder, std::error_code> open(const std::filesystem::path& path);

  OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  // Makes the folder `name` inside this one, its owner's only (0700) from its first moment.
  // std::errc::file_exists when the name is taken by anything, a link included.
  std::error_code make_private_folder(const std::string& name) const;
  // The folder `name` inside this one; a link there is refused.
  Result<OpenFolder, std::error_code> open_folder(const std::string& name) const;

  FileIdentity identity() const;
  // Whether it can be the folder make_private_folder has just made: a folder of this user's own
  // that holds nothing, and that nobody else may enter (0700) where the file system keeps the mode
  // a folder is made with. Where it does not (FAT, exFAT, NTFS through FUSE: every folder shows
  // the mount's one mode), owner and emptiness are all there is to tell. Finding that out narrows
  // the folder's mode for a moment; it gets its mode back.
  bool is_as_just_made() const;
  // Whether a file of this name can be made here: one is made and removed at once. The error is
  // the system's.
  std::error_code try_file_name(const std::string& name) const;
  // Whether it is this user's own and neither its group nor others may write in it.
  bool only_the_user_writes() const;

  // Makes the file `name` here for writing, taking the name only while nothing holds it (a link
  // there is neither followed nor replaced: std::errc::file_exists), with the modes of a new file.
  Result<CreatedFile, std::error_code> create_file(const std::string& name) const;
  // Removes the entry `name` unless it is a folder; a link goes itself, nothing behind it.
  std::error_code remove_file(const std::string& name) const;

  // "/proc/self/fd/{n}": names this very folder in this process (and in no helper) while it is
  // open.
  std::filesystem::path path() const;
  int descriptor() const { return fd_; }

  // Gives the entry `name` the name `to_name` in `to` unless that name is taken: then nothing
  // changes and the answer is std::errc::file_exists, whatever holds the name (a file, a folder,
  // a link). Both folders are on one file system.
  std::error_code move_without_replacing(const std::string& name, const OpenFolder& to,
                                         const std::string& to_name) const;
  // The same, replacing what holds `to_name` (the name itself: a link there is not followed).
  std::error_code move_replacing(const std::string& name, const OpenFolder& to, const std::string& to_name) const;

  // Removes everything inside. Entries go by their names in this folder, and a folder inside is
  // entered only through a descriptor that refused a link, so nothing outside is ever reached.
  // Best effort: what cannot be removed stays.
  void remove_contents() const;
  // Removes the folder `name` inside this one while it is the very folder of `identity` and empty.
  void remove_empty_folder(const std::string& name, const FileIdentity& identity) const;

 private:
  explicit OpenFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file this process has just made in a folder, written through its descriptor. Move-only. Dropped
// before it is kept, it goes again: its name is removed while it still names this very file (what
// took the name meanwhile stays). Errors are the system's.
class CreatedFile {
 public:
  CreatedFile(CreatedFile&& other) noexcept
      : folder_(std::exchange(other.folder_, -1)),
        fd_(std::exchange(other.fd_, -1)),
        name_(std::move(other.name_)),
        identity_(other.identity_),
        size_(other.size_) {}
  CreatedFile& operator=(CreatedFile&&) = delete;
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  ~CreatedFile() { discard(); }

  // Appends the whole of the regular file `name` of `folder` (a link there is refused), block by
  // block; after each block `stop` is asked, and when it says so the copy ends with
  // std::errc::operation_canceled.
  std::error_code copy_from(const OpenFolder& folder, const std::string& name, const std::function<bool()>& stop);
  // Makes sure that what was written is on the drive.
  std::error_code flush();
  // How many bytes were written.
  std::uint64_t size() const { return size_; }
  // Closes it and leaves it where it is; when even the close fails it goes as discard() removes it.
  std::error_code keep();
  // Removes it now.
  void discard() noexcept;

 private:
  friend class OpenFolder;
  CreatedFile(int folder, int fd, std::string name, const FileIdentity& identity)
      : folder_(folder), fd_(fd), name_(std::move(name)), identity_(identity) {}
  void close_all() noexcept;
  int folder_ = -1;  // a descriptor of the folder of its own
  int fd_ = -1;
  std::string name_;
  FileIdentity identity_;
  std::uint64_t size_ = 0;
};

// Takes every access of the group and of others away from a file or folder; never adds one.
// Best effort: a file system that keeps no such permissions, or a file of another owner, stays
// as it is. (The per-user data folder of Windows is private already.)
void restrict_to_owner(const std::filesystem::path& path);

// Creates one folder (no parents) that only its owner may use from the moment it exists. Fails with
// std::errc::file_exists when the name is taken by anything, a link included.
std::error_code create_private_dir(const std::filesystem::path& path);

// Creates the folder with every missing parent; an existing folder is fine. Error: the system's
// text, or the text of name_error_text when the file system cannot hold a folder's name.
Status create_folders(const std::filesystem::path& path);

// The text for a failure to make `name` in a folder that is there: "文件系统不支持这个名称: {name}"
// when the file system cannot hold the name (characters or a length it does not allow), else the
// system's text.
std::string name_error_text(const std::error_code& error, const std::filesystem::path& name);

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
