#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tesmar::platform {
namespace {

std::error_code os_error(int code) { return {code, std::system_category()}; }

bool file_system_cannot(int code) { return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EPERM; }

}  // namespace

std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (!file_system_cannot(errno)) return os_error(errno);
  // File systems without the no-replace rename: a hard link fails on a taken name as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (!file_system_cannot(errno)) return os_error(errno);
  // Neither (FAT file systems): a look first, which another program could still overtake.
  struct stat taken {};
  if (::lstat(to.c_str(), &taken) == 0) return std::make_error_code(std::errc::file_exists);
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
  return {};
}

void restrict_to_owner(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                               std::filesystem::perm_options::remove, ignored);
}

}  // namespace tesmar::platform
