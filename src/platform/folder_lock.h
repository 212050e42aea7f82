#pragma once
// An exclusive lock on a folder, for work of which only one may run at a time, whichever process
// runs it. It is held through a descriptor: a child that is passed the descriptor holds the lock as
// well, for as long as it keeps it open, also after this process has ended.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <system_error>
#include <utility>

#include "util/result.h"

namespace tesmar::platform {

// Move-only; lets go of the lock (this process's hold on it) when dropped.
class FolderLock {
 public:
  // Takes the lock on the folder at `path` (not through a link), waiting while another holds it:
  // at most `wait`, and only until `stop` is asked. Nothing when it was not had by then.
  static Result<std::optional<FolderLock>, std::error_code> take(const std::filesystem::path& path,
                                                                 std::chrono::milliseconds wait,
                                                                 const std::stop_token& stop);

  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  int descriptor() const { return fd_; }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tesmar::platform
