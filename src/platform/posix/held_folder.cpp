/*
 * Makes private folders under a base folder that a run holds by an exclusive flock, writes files
 * into them, and removes such folders that no run holds. A HeldFolder keeps the locked descriptor
 * for its lifetime and removes its folder, checked by identity, when destroyed.
 * remove_unheld_folders removes each prefixed folder of the user's whose lock it can take at once,
 * so a folder is kept from other runs' cleanup only while it is held. make_unshared_folder makes
 * or checks a folder no one else may write in.
 */
#include "platform/held_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/posix/descriptor.h"

namespace tesmar::platform {
namespace {

// Retries flock while interrupted; the result is 0, or -1 with errno set.
int lock(int fd, int how) {
  int result = 0;
  while ((result = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops over partial writes and retries on EINTR.
std::error_code NewFile::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return os_error(errno);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code NewFile::close() {
  // The descriptor is taken out first, so a second close and the destructor do nothing.
  const int fd = std::exchange(fd_, -1);
  // Closed even when it fails: trying again could close another file.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_error(errno);
  return {};
}

Result<HeldFolder, std::error_code> HeldFolder::create(const std::filesystem::path& base, const std::string& name) {
  const Descriptor parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return fail(os_error(errno));
  // A name already taken fails with EEXIST, so only a folder this call made is used.
  if (::mkdirat(parent.get(), name.c_str(), S_IRWXU) != 0) return fail(os_error(errno));
  Descriptor folder = open_folder_at(parent.get(), name.c_str());
  struct stat made {};
  if (!folder || ::fstat(folder.get(), &made) != 0) return fail(os_error(errno));
  // Where others may rename what is not theirs, the name may hold another folder by now.
  if (made.st_uid != ::geteuid()) return fail(std::make_error_code(std::errc::file_exists));
  // Blocks while another run's cleanup holds the lock; the check below then finds whether that run
  // removed the folder.
  if (lock(folder.get(), LOCK_EX) != 0) return fail(os_error(errno));
  // Another run that removed unheld folders may have taken this one before it was held.
  struct stat held {};
  if (::fstatat(parent.get(), name.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0 ||
      identity_of(held) != identity_of(made)) {
    return fail(std::make_error_code(std::errc::file_exists));
  }
  // The parent descriptor closes here; the locked folder descriptor passes to the HeldFolder.
  return HeldFolder(base / name, identity_of(made), folder.release());
}

HeldFolder::~HeldFolder() {
  if (fd_ < 0) return;
  // The folder is removed while the lock is still held, and only the close after it lets the lock
  // go.
  remove_folder(path_, identity_);
  ::close(fd_);
}

Result<NewFile, std::error_code> HeldFolder::create_file(const std::string& name) {
  // Made owner-only, and it never replaces an existing name or follows a link there.
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return fail(os_error(errno));
  return NewFile(fd);
}

std::error_code HeldFolder::let_everyone_read(const std::string& file) {
  constexpr mode_t kReadable = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
  // The file becomes 0644 and then the folder 0755, so others may read the file through the
  // folder.
  if (::fchmodat(fd_, file.c_str(), kReadable, 0) != 0) return os_error(errno);
  if (::fchmod(fd_, S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) != 0) return os_error(errno);
  return {};
}

// Accepts an existing folder as well as a new one, but only one the user owns with no group or
// others write bit; only a folder this call made is given `mode`.
Status make_unshared_folder(const std::filesystem::path& path, std::uint32_t mode) {
  const std::string shown = path_to_text(path);
  const bool made = ::mkdir(path.c_str(), S_IRWXU) == 0;
  if (!made && errno != EEXIST) return fail("cannot make the folder " + shown + ": " + os_error_text(errno));
  const Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder || ::fstat(folder.get(), &info) != 0) {
    return fail("cannot open the folder " + shown + ": " + os_error_text(errno));
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail("the folder " + shown + " is another user's or others may write in it");
  }
  // Made the owner's only whatever the mask, and only then given its mode, while it is empty.
  if (made && ::fchmod(folder.get(), static_cast<mode_t>(mode)) != 0) {
    return fail("cannot set the mode of the folder " + shown + ": " + os_error_text(errno));
  }
  return {};
}

// Each folder must start with `prefix`, be reached without following a link and belong to the
// user.
void remove_unheld_folders(const std::filesystem::path& base, std::string_view prefix) {
  const Descriptor parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return;
  for (const std::string& name : entry_names(parent.get())) {
    if (!name.starts_with(prefix)) continue;
    const Descriptor folder = open_folder_at(parent.get(), name.c_str());
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    // A folder a HeldFolder still holds makes this non-blocking lock fail and is skipped; once
    // removed, its lock goes when `folder` closes.
    if (lock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Held now by this run: removed only while the name still names it.
    remove_folder(base / name, identity_of(info));
  }
}

}  // namespace tesmar::platform
