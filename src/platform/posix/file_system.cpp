#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/descriptor.h"

namespace tesmar::platform {
namespace {

bool file_system_cannot(int code) { return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EPERM; }

// Empties the open folder. Entries are taken by name relative to the folder itself, and a
// sub-folder is entered only through a descriptor that refused to follow a link.
void remove_contents(int folder) {
  for (const std::string& name : entry_names(folder)) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    const Descriptor inner = open_folder_at(folder, name.c_str());
    if (!inner) continue;
    remove_contents(inner.get());
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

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

std::error_code create_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), S_IRWXU) != 0) return os_error(errno);
  return {};
}

std::optional<FileIdentity> folder_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return identity_of(info);
}

bool is_users_own(const FileIdentity& identity) { return identity.owner == ::geteuid(); }

void remove_folder(const std::filesystem::path& path, const FileIdentity& identity) {
  const std::filesystem::path parent_path = path.has_parent_path() ? path.parent_path() : ".";
  const Descriptor parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return;
  const std::string name = path.filename().native();
  const Descriptor folder = open_folder_at(parent.get(), name.c_str());
  struct stat info {};
  if (!folder || ::fstat(folder.get(), &info) != 0 || identity_of(info) != identity) return;
  remove_contents(folder.get());
  // Only an empty folder goes: whatever took the name meanwhile stays unless it is empty too.
  ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

}  // namespace tesmar::platform
