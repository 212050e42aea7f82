#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/read_file.h"

namespace tesmar::platform {
namespace {

// The file at `path` as open_without_following finds it: a descriptor of a regular file open for
// reading, or of anything else only naming it; -errno on failure.
int open_found(const char* path) {
  // A handle that only names the file (a link itself, with O_NOFOLLOW), so that nothing but a
  // regular file is ever opened; it is then opened through that handle, not the path again.
  const int handle = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) return -errno;
  struct stat info {};
  if (::fstat(handle, &info) != 0) {
    const int error = errno;
    ::close(handle);
    return -error;
  }
  if (!S_ISREG(info.st_mode)) return handle;
  std::array<char, 32> reopen{};
  std::snprintf(reopen.data(), reopen.size(), "/proc/self/fd/%d", handle);
  // Some files of the kernel's look regular and yet wait for what comes.
  const int fd = ::open(reopen.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int error = errno;
  ::close(handle);
  return fd < 0 ? -error : fd;
}

}  // namespace

Result<ReadOnlyFile, int> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  return ReadOnlyFile(fd);
}

Result<FileWithoutLinks, int> ReadOnlyFile::take_found(int answer) {
  if (answer < 0) return fail(-answer);
  struct stat info {};
  if (::fstat(answer, &info) != 0) {
    const int error = errno;
    ::close(answer);
    return fail(error);
  }
  FileWithoutLinks found;
  found.owner = info.st_uid;
  if (!S_ISREG(info.st_mode)) {
    ::close(answer);
    found.found = S_ISLNK(info.st_mode) ? FoundFile::Link : FoundFile::Other;
    return found;
  }
  found.found = FoundFile::Regular;
  found.size = static_cast<std::uint64_t>(info.st_size);
  found.file = ReadOnlyFile(answer);
  return found;
}

Result<FileWithoutLinks, int> ReadOnlyFile::open_without_following(const std::filesystem::path& path) {
  return take_found(open_found(path.c_str()));
}

Result<ReadOnlyFile, int> ReadOnlyFile::open_own_unshared(const std::filesystem::path& path) {
  auto opened = open_without_following(path);
  if (!opened) return fail(opened.error());
  if (opened->found != FoundFile::Regular) return fail(EACCES);
  struct stat info {};
  if (::fstat(opened->file->fd_, &info) != 0) return fail(errno);
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(EACCES);
  return std::move(*opened->file);
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t, int> ReadOnlyFile::read(std::span<std::byte> buffer) {
  const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
  if (count < 0) return fail(errno);
  return static_cast<std::size_t>(count);
}

Result<std::size_t, int> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
  const ssize_t count = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
  if (count < 0) return fail(errno);
  return static_cast<std::size_t>(count);
}

Result<std::optional<std::uint64_t>, int> ReadOnlyFile::regular_file_size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(errno);
  if (!S_ISREG(info.st_mode)) return std::optional<std::uint64_t>();
  return std::optional(static_cast<std::uint64_t>(info.st_size));
}

Result<MappedFile, int> MappedFile::map(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // An empty file has nothing to map.
  void* data = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return fail(error);
  return MappedFile(data, size);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace tesmar::platform
