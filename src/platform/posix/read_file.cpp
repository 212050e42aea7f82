#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/read_file.h"

namespace tesmar::platform {
namespace {

// The file at `path` as open_without_following finds it: a descriptor of a regular file open for
// reading, or of anything else only naming it; -errno on failure. Allocates nothing, so that a
// child forked from a process with other threads may run it.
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

// open_found's answer from one process to another: the descriptor itself, or the error number.
void send_answer(int socket, int answer) {
  const int error = answer < 0 ? -answer : 0;
  iovec data{const_cast<int*>(&error), sizeof error};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  if (answer >= 0) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &answer, sizeof answer);
  }
  while (::sendmsg(socket, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

int receive_answer(int socket) {
  int error = 0;
  iovec data{&error, sizeof error};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t got = -1;
  while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (got < 0) return -errno;
  // The child ended before it answered.
  if (got != sizeof error) return -EIO;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
  }
  return error != 0 ? -error : -EIO;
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

Result<FileWithoutLinks, int> ReadOnlyFile::open_without_following_as(const std::filesystem::path& path,
                                                                      const UserIdentity& opener) {
  // All the child needs is ready before it exists: it allocates nothing.
  const std::vector<gid_t> groups(opener.groups.begin(), opener.groups.end());
  const auto user = static_cast<uid_t>(opener.user);
  const auto group = static_cast<gid_t>(opener.group);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return fail(errno);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // The whole identity goes, supplementary groups included: a process of its own may drop them,
    // where a thread of this one could not without dropping them for every thread.
    const bool dropped = ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(group, group, group) == 0 &&
                         ::setresuid(user, user, user) == 0;
    send_answer(ends[1], dropped ? open_found(path.c_str()) : -errno);
    ::_exit(0);
  }
  const int fork_error = errno;
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    return fail(fork_error);
  }
  const int answer = receive_answer(ends[0]);
  ::close(ends[0]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return take_found(answer);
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
