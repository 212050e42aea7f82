#pragma once
// Mounts that only this test process (and the helpers it starts) sees: a mount namespace of its
// own, entered before the process has a second thread. Where the machine gives no mount rights (a
// container without them) `available()` is false and the tests take their fallbacks.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/scoped_test_env.h"

namespace tesmar::testing {

// A mount that is undone when this goes, and the image it was made from and the driver that serves
// it, if any, with it.
class Mount {
 public:
  explicit Mount(std::filesystem::path at) : at_(std::move(at)) {}
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

 private:
  friend class PrivateMounts;
  std::filesystem::path at_;
  std::unique_ptr<TempDir> image_folder_;
  std::optional<platform::ChildProcess> driver_;
};

class PrivateMounts {
 public:
  // Call while the process has one thread only (a test suite's SetUpTestSuite).
  static void enter();
  static bool available();
  // Why mounts are not available, or why the last image could not be mounted, for the test's log.
  static const std::string& reason();

  // A tmpfs of `bytes` on the folder, which must exist; nothing when it cannot be mounted.
  static std::unique_ptr<Mount> tmpfs(const std::filesystem::path& folder, std::size_t bytes);
  // The file or folder read-only at its path from now on (open descriptors keep writing).
  static std::unique_ptr<Mount> read_only(const std::filesystem::path& path);
  // A new ext4 file system of `bytes` on the folder, which must exist, as a drive is mounted:
  // from an image through a loop device. Nothing when it cannot be made or mounted (why: reason()).
  static std::unique_ptr<Mount> ext4_image(const std::filesystem::path& folder, std::size_t bytes);
  // A new NTFS file system of `bytes` on the folder, which must exist, served by ntfs-3g as a desktop
  // or an fstab line mounts it, for this process's user and with the further ntfs-3g `options`
  // ("umask=000,allow_other": every user may write everywhere on it). The driver ends with the
  // calling thread. Nothing when it cannot be made or mounted (why: reason()).
  static std::unique_ptr<Mount> ntfs_image(const std::filesystem::path& folder, std::size_t bytes,
                                           const std::string& options);
};

}  // namespace tesmar::testing
