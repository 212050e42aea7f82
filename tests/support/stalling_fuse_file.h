#pragma once
// A file whose reads never answer: the one file of a tiny FUSE file system that the test serves
// itself, mounted in the test program's own mount namespace (support/private_system_bus.h), that
// every user may open. Its size and its other answers come at once; a read waits until the file
// system goes, as on a FUSE mount whose server hangs. The mount and its server go with the object,
// and so do the reads that waited.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace tesmar::testing {

class StallingFuseFile {
 public:
  // Mounts at `mount_point`, an empty folder every user may enter. Fails (see error()) where the
  // test has no mount namespace of its own or the machine allows no FUSE mount.
  StallingFuseFile(const std::filesystem::path& mount_point, std::uint64_t size);
  ~StallingFuseFile();
  StallingFuseFile(const StallingFuseFile&) = delete;
  StallingFuseFile& operator=(const StallingFuseFile&) = delete;

  // Empty when it is mounted; else why not.
  const std::string& error() const { return error_; }
  std::filesystem::path file() const { return mount_point_ / "package.deb"; }
  // How many reads wait for an answer.
  std::uint64_t waiting_reads() const { return waiting_reads_.load(); }

 private:
  void serve();

  std::filesystem::path mount_point_;
  std::uint64_t size_;
  std::string error_;
  int device_ = -1;
  int stop_ = -1;
  bool mounted_ = false;
  std::atomic<std::uint64_t> waiting_reads_{0};
  std::thread server_;
};

}  // namespace tesmar::testing
