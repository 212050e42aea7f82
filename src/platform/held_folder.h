#pragma once
// A folder that one run of a program makes for its work in a place where earlier runs may have
// left theirs (a run that is killed removes nothing): each run holds a lock on its own folder while
// it lives, so that any run may remove the folders that no run holds any more.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_system.h"
#include "util/result.h"

namespace tesmar::platform {

// A file just made, open for writing only. Move-only; closes on destruction.
class NewFile {
 public:
  NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // Writes all of `bytes`.
  std::error_code write(std::span<const std::byte> bytes);
  // Closes it, with the error of a write that only shows then.
  std::error_code close();

  // For handing it to another process, which may write it after this one has closed it.
  int native_descriptor() const { return fd_; }

 private:
  friend class HeldFolder;
  explicit NewFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Move-only. Removes the folder with everything in it when dropped, then lets go of it.
class HeldFolder {
 public:
  // Makes the folder `name` in `base`, its owner's only from the moment it exists, and holds it.
  // Fails with std::errc::file_exists when the name is taken, by anything.
  static Result<HeldFolder, std::error_code> create(const std::filesystem::path& base, const std::string& name);

  HeldFolder(HeldFolder&& other) noexcept
      : path_(std::move(other.path_)), identity_(other.identity_), fd_(std::exchange(other.fd_, -1)) {}
  HeldFolder& operator=(HeldFolder&&) = delete;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  const std::filesystem::path& path() const { return path_; }

  // A new file in it, its owner's only from the moment it exists; a taken name fails.
  Result<NewFile, std::error_code> create_file(const std::string& name);

  // Lets everyone enter the folder and read `file` in it.
  std::error_code let_everyone_read(const std::string& file);

  // The descriptor that holds it: a process that is passed it holds the folder too, for as long as
  // it keeps it open.
  int descriptor() const { return fd_; }

 private:
  HeldFolder(std::filesystem::path path, const FileIdentity& identity, int fd)
      : path_(std::move(path)), identity_(identity), fd_(fd) {}
  std::filesystem::path path_;
  FileIdentity identity_;
  int fd_ = -1;
};

// Makes the folder at `path` with `mode` when it is missing (its parent must exist), and makes
// sure that it is this user's own and that nobody else may write in it: a place where no other
// user can put, rename or remove anything. The error names the folder and what is wrong.
Status make_unshared_folder(const std::filesystem::path& path, std::uint32_t mode);

// Removes every folder in `base` whose name begins with `prefix`, that is this user's own, no link,
// and that no HeldFolder holds. Best effort: what cannot be removed stays.
void remove_unheld_folders(const std::filesystem::path& base, std::string_view prefix);

}  // namespace tesmar::platform
