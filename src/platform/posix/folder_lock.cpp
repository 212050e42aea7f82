/*
 * Takes an exclusive flock on a folder, opened without following a link at its final name, by
 * trying without blocking every 100 ms until it succeeds, the wait runs out or a stop is
 * requested. The FolderLock returned owns the descriptor, and its destructor closes it, which lets
 * the lock go.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/posix/descriptor.h"

namespace tesmar::platform {
namespace {

// flock cannot wait for a limited time: it is tried again this often.
constexpr std::chrono::milliseconds kTryAgain{100};

}  // namespace

Result<std::optional<FolderLock>, std::error_code> FolderLock::take(const std::filesystem::path& path,
                                                                    std::chrono::milliseconds wait,
                                                                    const std::stop_token& stop) {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return fail(os_error(errno));
  const auto give_up = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) return std::optional(FolderLock(folder.release()));
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(os_error(errno));
    // Running out of time or a stop request is not an error but an empty optional; only a failed
    // open or an unexpected flock error is.
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= give_up) return std::optional<FolderLock>();
    std::this_thread::sleep_for(kTryAgain);
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tesmar::platform
