/*
 * Keeps one function-local NamespaceState that records whether enter() got a private mount
 * namespace and, if not, why. Each mount maker checks available() first, mounts onto the given
 * folder and hands back a Mount whose destructor undoes it. The image makers create a zero-filled
 * file in a TempDir that the Mount then owns, and format it with an outside tool through ran().
 * ran() and ntfs_image() write their failures into the same why_not that reason() reports.
 * ntfs_image keeps ntfs-3g as a child and polls until the folder sits on another device than its
 * parent.
 */
#include "support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace tesmar::testing {
namespace {

// why_not starts as "not tried" so reason() says something useful before enter() runs; a
// successful enter() clears it.
struct NamespaceState {
  bool entered = false;
  std::string why_not = "not tried";
};

NamespaceState& state() {
  static NamespaceState instance;
  return instance;
}

// Runs a tool to its end; false, with why in the state, when it fails.
bool ran(const std::string& program, const std::vector<std::string>& args) {
  platform::ProcessCommand command;
  command.program = program;
  command.args = args;
  const auto output = platform::run_process_output(command, std::chrono::seconds(60));
  if (output && output->exit_code == 0) return true;
  // Uses the tool's stderr when it ran and failed, or the spawn error when it never ran; this
  // overwrites any earlier reason.
  state().why_not = program + " failed: " + (output ? output->stderr_bytes : output.error());
  return false;
}

// Whether another file system is mounted on the folder than on its parent.
bool mounted_on(const std::filesystem::path& folder) {
  struct stat at {};
  struct stat above {};
  // After a mount, stat on the folder reports the mounted file system's root, so its st_dev
  // differs from the parent's; a failing stat also gives false.
  return ::stat(folder.c_str(), &at) == 0 && ::stat(folder.parent_path().c_str(), &above) == 0 &&
         at.st_dev != above.st_dev;
}

}  // namespace

Mount::~Mount() {
  // MNT_DETACH lets the unmount succeed even while files there are still open; the image's TempDir
  // member is destroyed only after this body, so the image outlives the mount.
  umount2(at_.c_str(), MNT_DETACH);
  if (driver_) {
    (void)driver_->terminate();
    (void)driver_->wait();
  }
}

void PrivateMounts::enter() {
  NamespaceState& s = state();
  // Only a success is remembered; after a failure the next call tries again.
  if (s.entered) return;
  // Lets a machine that has mount rights run the tests' other way too.
  if (std::getenv("TESMAR_TEST_WITHOUT_MOUNTS") != nullptr) {
    s.why_not = "TESMAR_TEST_WITHOUT_MOUNTS is set";
    return;
  }
  // unshare moves only the calling thread, which is why no other thread may exist yet; threads
  // started later inherit the new namespace.
  if (unshare(CLONE_NEWNS) != 0) {
    s.why_not = std::string("no mount namespace: ") + std::strerror(errno);
    return;
  }
  // Nothing mounted here may reach the machine's own mounts.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    s.why_not = std::string("mounts stay shared: ") + std::strerror(errno);
    return;
  }
  s.entered = true;
  s.why_not.clear();
}

bool PrivateMounts::available() { return state().entered; }

const std::string& PrivateMounts::reason() { return state().why_not; }

std::unique_ptr<Mount> PrivateMounts::tmpfs(const std::filesystem::path& folder, std::size_t bytes) {
  if (!available()) return nullptr;
  // For bytes 1048576 this gives "size=1048576,mode=0755"; mode sets the tmpfs root's permissions.
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
  return std::make_unique<Mount>(folder);
}

std::unique_ptr<Mount> PrivateMounts::read_only(const std::filesystem::path& path) {
  // A bind mount ignores MS_RDONLY, so the path is first bound onto itself and then remounted
  // read-only.
  if (!available() || mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
  auto bound = std::make_unique<Mount>(path);
  // Returning here destroys bound, whose destructor undoes the bind already made.
  if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return nullptr;
  return bound;
}

std::unique_ptr<Mount> PrivateMounts::ext4_image(const std::filesystem::path& folder, std::size_t bytes) {
  if (!available()) return nullptr;
  auto image_folder = std::make_unique<TempDir>();
  const std::filesystem::path image = image_folder->path() / "drive.img";
  { std::ofstream create(image); }
  std::filesystem::resize_file(image, bytes);
  if (!ran("/usr/sbin/mkfs.ext4", {"-q", "-F", image.string()})) return nullptr;
  // The loop device goes by itself once the file system is unmounted.
  if (!ran("/usr/bin/mount", {"-o", "loop", image.string(), folder.string()})) return nullptr;
  auto mounted = std::make_unique<Mount>(folder);
  // The Mount owns the image folder, so the image is removed only after the unmount.
  mounted->image_folder_ = std::move(image_folder);
  return mounted;
}

std::unique_ptr<Mount> PrivateMounts::ntfs_image(const std::filesystem::path& folder, std::size_t bytes,
                                                 const std::string& options) {
  if (!available()) return nullptr;
  auto image_folder = std::make_unique<TempDir>();
  const std::filesystem::path image = image_folder->path() / "drive.img";
  { std::ofstream create(image); }
  std::filesystem::resize_file(image, bytes);
  if (!ran("/usr/sbin/mkntfs", {"--fast", "--force", "--quiet", image.string()})) return nullptr;
  platform::ProcessCommand command;
  command.program = "/usr/bin/ntfs-3g";
  command.args = {
      "-o", "no_detach,uid=" + std::to_string(::geteuid()) + ",gid=" + std::to_string(::getegid()) + "," + options,
      image.string(), folder.string()};
  command.ends_with_starter = true;
  auto driver = platform::spawn_process(command);
  if (!driver) {
    state().why_not = "ntfs-3g did not start: " + driver.error();
    return nullptr;
  }
  // Built before polling, so every early return below unmounts and ends the driver.
  auto mounted = std::make_unique<Mount>(folder);
  mounted->image_folder_ = std::move(image_folder);
  mounted->driver_ = std::move(*driver);
  // Polls every 10 ms for at most 2000 rounds, about 20 seconds.
  for (int i = 0; i < 2000 && !mounted_on(folder); ++i) {
    const auto ended = mounted->driver_->try_wait();
    // A failing try_wait is treated like an exit: either way the driver cannot be mounting the
    // drive.
    if (!ended || *ended) {
      state().why_not = "ntfs-3g ended before the drive was mounted";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!mounted_on(folder)) {
    state().why_not = "ntfs-3g did not mount the drive";
    return nullptr;
  }
  return mounted;
}

}  // namespace tesmar::testing
