#pragma once
// Reading a file piece by piece, or seeing it whole through a mapping, with the operating
// system's error code on failure.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace tesmar::platform {

struct FileWithoutLinks;

// A file opened for reading only, shared with other readers, writers and deleters.
// Move-only; closes on destruction. Errors are operating-system error codes.
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile, int> open(const std::filesystem::path& path);
  // Opens only a regular file, and not through a link that stands in its place (see below).
  static Result<FileWithoutLinks, int> open_without_following(const std::filesystem::path& path);
  // Takes over a descriptor that another process passed to this one, whatever it is open on.
  static ReadOnlyFile adopt(int fd) { return ReadOnlyFile(fd); }

  // Opens the file only when it is this user's own and nobody else can change it: a regular file
  // (a link at the path is not followed), owned by this user, writable by neither its group nor
  // others. Any other file fails with EACCES.
  static Result<ReadOnlyFile, int> open_own_unshared(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // One read of up to buffer.size() bytes; 0 means the end of the file. An interrupted read
  // is reported, not repeated.
  Result<std::size_t, int> read(std::span<std::byte> buffer);
  // The same from `offset`, whatever the descriptor's position (which another process that shares
  // the descriptor may move meanwhile).
  Result<std::size_t, int> read_at(std::uint64_t offset, std::span<std::byte> buffer);

  // The size of the regular file it is open on now; nothing when it is open on anything else (a
  // pipe, a socket, a device, a folder).
  Result<std::optional<std::uint64_t>, int> regular_file_size() const;

  // For handing it to another process.
  int native_descriptor() const { return fd_; }

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  // What an opening found, from its descriptor (or the negated error number).
  static Result<FileWithoutLinks, int> take_found(int answer);
  int fd_ = -1;
};

// What stands where a path points when its last step is not followed: a device or a pipe is
// looked at, never opened.
enum class FoundFile { Regular, Link, Other };

struct FileWithoutLinks {
  FoundFile found = FoundFile::Other;
  std::uint32_t owner = 0;
  std::uint64_t size = 0;            // of a regular file
  std::optional<ReadOnlyFile> file;  // a regular file, open for reading
};

// A file's content mapped read-only: all of it at once without copying it into memory; its
// pages stay the system's file cache. Move-only; unmaps on destruction. The file must not
// shrink while mapped.
class MappedFile {
 public:
  static Result<MappedFile, int> map(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tesmar::platform
