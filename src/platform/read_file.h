#pragma once
// Reading a file piece by piece, with the operating system's error code on failure.

#include <cstddef>
#include <filesystem>
#include <span>
#include <utility>

#include "util/result.h"

namespace tesmar::platform {

// A file opened for reading only, shared with other readers, writers and deleters.
// Move-only; closes on destruction. Errors are operating-system error codes.
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile, int> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // One read of up to buffer.size() bytes; 0 means the end of the file. An interrupted read
  // is reported, not repeated.
  Result<std::size_t, int> read(std::span<std::byte> buffer);

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tesmar::platform
