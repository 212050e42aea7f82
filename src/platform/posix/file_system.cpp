#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/sendfile.h>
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

bool file_system_cannot(int code) { return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EPERM; }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t kAccessBits = S_IRWXU | S_IRWXG | S_IRWXO;

// How file systems refuse a name they cannot hold; exFAT through FUSE says "no such file".
bool refuses_name(int code) { return code == EINVAL || code == EILSEQ || code == ENAMETOOLONG || code == ENOENT; }

// Whether the file system keeps a mode the folder is given: a narrowing to the owner's only that
// takes. The folder gets back the mode it had.
bool keeps_modes(int folder, mode_t mode) {
  (void)::fchmod(folder, S_IRWXU);
  struct stat after {};
  if (::fstat(folder, &after) != 0) return true;
  if ((after.st_mode & 07777) != mode) (void)::fchmod(folder, mode);
  return (after.st_mode & kAccessBits) == S_IRWXU;
}

// A copy moves this much between two looks at whether to stop.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

// How one step of a copy can be made: in the kernel within a file system, in the kernel between two,
// or through this process where neither works.
enum class CopyWay { WithinFileSystem, BetweenFileSystems, ThroughMemory };

// The ways a kernel refuses a copy that another way may still make.
bool copy_way_unsupported(int code) { return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

// Writes all of `bytes`; false with errno on a failure.
bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// One block from `from` to `to`, each at its own position; how many bytes, 0 at the end, -1 with errno.
ssize_t copy_block(CopyWay way, int from, int to, std::vector<char>& buffer) {
  switch (way) {
    case CopyWay::WithinFileSystem:
      return ::copy_file_range(from, nullptr, to, nullptr, kCopyBlock, 0);
    case CopyWay::BetweenFileSystems:
      return ::sendfile(to, from, nullptr, kCopyBlock);
    case CopyWay::ThroughMemory:
      break;
  }
  buffer.resize(kCopyBlock);
  const ssize_t got = ::read(from, buffer.data(), buffer.size());
  if (got <= 0) return got;
  return write_all(to, buffer.data(), static_cast<std::size_t>(got)) ? got : -1;
}

// The first folder of `path` that is not there, below one that is.
std::filesystem::path first_missing(const std::filesystem::path& path) {
  std::filesystem::path missing = path.has_filename() ? path : path.parent_path();
  std::error_code ignored;
  while (missing.has_parent_path() && missing.has_relative_path() &&
         !std::filesystem::exists(missing.parent_path(), ignored)) {
    missing = missing.parent_path();
  }
  return missing;
}

// Empties the open folder. Entries are taken by name relative to the folder itself, and a
// sub-folder is entered only through a descriptor that refused to follow a link.
void remove_contents_of(int folder) {
  for (const std::string& name : entry_names(folder)) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    const Descriptor inner = open_folder_at(folder, name.c_str());
    if (!inner) continue;
    remove_contents_of(inner.get());
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

Result<OpenFolder, std::error_code> OpenFolder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return fail(os_error(errno));
  return OpenFolder(fd);
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code OpenFolder::make_private_folder(const std::string& name) const {
  if (::mkdirat(fd_, name.c_str(), S_IRWXU) != 0) return os_error(errno);
  return {};
}

Result<OpenFolder, std::error_code> OpenFolder::open_folder(const std::string& name) const {
  Descriptor folder = open_folder_at(fd_, name.c_str());
  if (!folder) return fail(os_error(errno));
  return OpenFolder(folder.release());
}

FileIdentity OpenFolder::identity() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return {};
  return identity_of(info);
}

bool OpenFolder::is_as_just_made() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || !entry_names(fd_).empty()) {
    return false;
  }
  // A group share's set-group-ID bit is inherited by every new folder; it opens nothing to others.
  if ((info.st_mode & kAccessBits) == S_IRWXU) return true;
  return !keeps_modes(fd_, info.st_mode & 07777);
}

std::error_code OpenFolder::try_file_name(const std::string& name) const {
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return os_error(errno);
  ::close(fd);
  ::unlinkat(fd_, name.c_str(), 0);
  return {};
}

bool OpenFolder::only_the_user_writes() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<CreatedFile, std::error_code> OpenFolder::create_file(const std::string& name) const {
  constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  Descriptor file(::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
  if (!file) return fail(os_error(errno));
  struct stat info {};
  Descriptor folder(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
  if (::fstat(file.get(), &info) != 0 || !folder) {
    const std::error_code error = os_error(errno);
    ::unlinkat(fd_, name.c_str(), 0);
    return fail(error);
  }
  return CreatedFile(folder.release(), file.release(), name, identity_of(info));
}

std::error_code OpenFolder::remove_file(const std::string& name) const {
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return os_error(errno);
  return {};
}

std::filesystem::path OpenFolder::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::error_code OpenFolder::move_without_replacing(const std::string& name, const OpenFolder& to,
                                                   const std::string& to_name) const {
  if (::renameat2(fd_, name.c_str(), to.fd_, to_name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (!file_system_cannot(errno)) return os_error(errno);
  // File systems without the no-replace rename: a hard link fails on a taken name as well.
  if (::linkat(fd_, name.c_str(), to.fd_, to_name.c_str(), 0) == 0) {
    ::unlinkat(fd_, name.c_str(), 0);
    return {};
  }
  if (!file_system_cannot(errno)) return os_error(errno);
  // Neither (FAT file systems): a look first, which another program could still overtake.
  struct stat taken {};
  if (::fstatat(to.fd_, to_name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::make_error_code(std::errc::file_exists);
  }
  return move_replacing(name, to, to_name);
}

std::error_code OpenFolder::move_replacing(const std::string& name, const OpenFolder& to,
                                           const std::string& to_name) const {
  if (::renameat(fd_, name.c_str(), to.fd_, to_name.c_str()) != 0) return os_error(errno);
  return {};
}

void OpenFolder::remove_contents() const { remove_contents_of(fd_); }

void OpenFolder::remove_empty_folder(const std::string& name, const FileIdentity& identity) const {
  const auto inner = open_folder(name);
  if (!inner || inner->identity() != identity) return;
  // Only an empty folder goes: whatever took the name meanwhile stays unless it is empty too.
  ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
}

std::error_code CreatedFile::copy_from(const OpenFolder& folder, const std::string& name,
                                       const std::function<bool()>& stop) {
  const Descriptor source(::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!source || ::fstat(source.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  CopyWay way = CopyWay::WithinFileSystem;
  std::vector<char> buffer;
  for (;;) {
    const ssize_t copied = copy_block(way, source.get(), fd_, buffer);
    if (copied < 0 && errno == EINTR) continue;
    // Each way goes on from the positions of both files, so another one can take over at any block.
    if (copied < 0 && way != CopyWay::ThroughMemory && copy_way_unsupported(errno)) {
      way = way == CopyWay::WithinFileSystem ? CopyWay::BetweenFileSystems : CopyWay::ThroughMemory;
      continue;
    }
    if (copied < 0) return os_error(errno);
    if (copied == 0) return {};
    size_ += static_cast<std::uint64_t>(copied);
    if (stop && stop()) return std::make_error_code(std::errc::operation_canceled);
  }
}

std::error_code CreatedFile::flush() {
  if (::fsync(fd_) != 0 && errno != EINVAL) return os_error(errno);
  return {};
}

std::error_code CreatedFile::keep() {
  // Closed even when it fails: trying again could close another file.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
    const std::error_code error = os_error(errno);
    discard();
    return error;
  }
  close_all();
  return {};
}

void CreatedFile::discard() noexcept {
  if (folder_ < 0) return;
  struct stat named {};
  if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(named) == identity_) {
    ::unlinkat(folder_, name_.c_str(), 0);
  }
  close_all();
}

void CreatedFile::close_all() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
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

Status create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return fail(name_error_text(error, first_missing(path).filename()));
  return {};
}

std::string name_error_text(const std::error_code& error, const std::filesystem::path& name) {
  if (refuses_name(error.value())) return "文件系统不支持这个名称: " + path_to_text(name);
  return os_error_text(error.value());
}

std::optional<FileIdentity> folder_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return identity_of(info);
}

bool is_users_own(const FileIdentity& identity) { return identity.owner == ::geteuid(); }

void remove_folder(const std::filesystem::path& path, const FileIdentity& identity) {
  const auto parent = OpenFolder::open(path.has_parent_path() ? path.parent_path() : ".");
  if (!parent) return;
  const std::string name = path.filename().native();
  const auto folder = parent->open_folder(name);
  if (!folder || folder->identity() != identity) return;
  folder->remove_contents();
  parent->remove_empty_folder(name, identity);
}

}  // namespace tesmar::platform
