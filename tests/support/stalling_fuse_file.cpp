/*
 * Serves a one-file FUSE file system from a thread of its own by speaking the kernel's protocol
 * directly on /dev/fuse. The constructor opens the device, mounts it with that descriptor named in
 * the mount options, and only then starts the server thread. The destructor detaches the mount,
 * wakes the thread through an eventfd, joins it and closes both descriptors. The server answers
 * init, lookup, attribute and open requests at once, but only counts each read and never replies,
 * so readers block until the device is closed.
 */
#include "support/stalling_fuse_file.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/private_system_bus.h"

namespace tesmar::testing {
namespace {

constexpr std::uint64_t kRoot = FUSE_ROOT_ID;
// The root has FUSE_ROOT_ID, so the one file needs an id of its own.
constexpr std::uint64_t kFile = 2;
constexpr const char* kName = "package.deb";
// Long enough that the kernel asks again for nothing while a test runs.
constexpr std::uint64_t kValidSeconds = 3600;

// The root is a directory; any other node is a read-only regular file of `size` bytes, with blocks
// in 512-byte units rounded up, e.g. size 1000 gives 2.
fuse_attr attributes(std::uint64_t node, std::uint64_t size) {
  fuse_attr attr{};
  attr.ino = node;
  attr.nlink = 1;
  attr.blksize = 4096;
  if (node == kRoot) {
    attr.mode = S_IFDIR | 0755;
  } else {
    attr.mode = S_IFREG | 0444;
    attr.size = size;
    attr.blocks = (size + 511) / 512;
  }
  return attr;
}

// The header's len covers header and body, and its error is the negated errno the kernel expects,
// 0 for success; `unique` pairs the reply with its request.
void reply(int device, std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) {
  std::vector<char> out(sizeof(fuse_out_header) + size);
  fuse_out_header header{};
  header.len = static_cast<std::uint32_t>(out.size());
  header.error = -error;
  header.unique = unique;
  std::memcpy(out.data(), &header, sizeof header);
  if (size > 0) std::memcpy(out.data() + sizeof header, body, size);
  // The asker may be gone (ENOENT): nothing to do then.
  (void)!::write(device, out.data(), out.size());
}

template <class Body>
void reply_with(int device, std::uint64_t unique, const Body& body) {
  reply(device, unique, 0, &body, sizeof body);
}

}  // namespace

StallingFuseFile::StallingFuseFile(const std::filesystem::path& mount_point, std::uint64_t size)
    : mount_point_(mount_point), size_(size) {
  if (!in_private_mount_namespace()) {
    error_ = "this test program has no mount namespace of its own, so a FUSE mount would be the machine's";
    return;
  }
  device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) {
    error_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    return;
  }
  // fd ties the mount to the opened device, rootmode 40000 is octal S_IFDIR, and allow_other lets
  // users other than root open the file.
  const std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
  if (::mount("tesmar-stall", mount_point_.c_str(), "fuse.tesmar-stall", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error_ = std::string("cannot mount a FUSE file system: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  // Made only after the mount succeeded; the destructor checks each descriptor, the mount and the
  // thread on their own, so an early return leaves nothing half undone.
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  server_ = std::thread([this] { serve(); });
}

StallingFuseFile::~StallingFuseFile() {
  // MNT_DETACH lets the unmount go through although blocked reads keep the file busy.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  if (server_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    server_.join();
  }
  // The file system goes: the reads that waited fail now, and their processes can end.
  if (device_ >= 0) ::close(device_);
  if (stop_ >= 0) ::close(stop_);
}

void StallingFuseFile::serve() {
  // The kernel needs a read buffer of at least FUSE_MIN_READ_BUFFER bytes; the extra 128 KiB is
  // room for request bodies.
  std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (std::size_t{1} << 17));
  for (;;) {
    pollfd waits[2] = {{device_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The destructor's write to stop_ ends the loop even while requests still wait on the device.
    if (waits[1].revents != 0) return;
    const ssize_t got = ::read(device_, buffer.data(), buffer.size());
    // ENOENT means the request was withdrawn before it was read, so the loop simply waits again.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
    // A short read or any other error ends serving.
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
    fuse_in_header in{};
    std::memcpy(&in, buffer.data(), sizeof in);
    const char* body = buffer.data() + sizeof in;
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in asked{};
        // Copies at most the bytes received, so a shorter init body leaves the rest of `asked`
        // zero.
        std::memcpy(&asked, body, std::min(sizeof asked, static_cast<std::size_t>(got) - sizeof in));
        fuse_init_out init{};
        init.major = FUSE_KERNEL_VERSION;
        init.minor = FUSE_KERNEL_MINOR_VERSION;
        init.max_readahead = asked.max_readahead;
        init.max_write = 4096;
        init.max_background = 16;
        init.congestion_threshold = 12;
        init.time_gran = 1;
        reply_with(device_, in.unique, init);
        break;
      }
      case FUSE_LOOKUP: {
        // The lookup body is the NUL-terminated name; only package.deb in the root exists.
        if (in.nodeid != kRoot || std::strcmp(body, kName) != 0) {
          reply(device_, in.unique, ENOENT);
          break;
        }
        fuse_entry_out entry{};
        entry.nodeid = kFile;
        entry.generation = 1;
        entry.entry_valid = kValidSeconds;
        entry.attr_valid = kValidSeconds;
        entry.attr = attributes(kFile, size_);
        reply_with(device_, in.unique, entry);
        break;
      }
      case FUSE_GETATTR: {
        fuse_attr_out attr{};
        attr.attr_valid = kValidSeconds;
        attr.attr = attributes(in.nodeid, size_);
        reply_with(device_, in.unique, attr);
        break;
      }
      case FUSE_OPEN: {
        fuse_open_out open{};
        open.fh = 1;
        // Each read comes here, not from the kernel's cache.
        open.open_flags = FOPEN_DIRECT_IO;
        reply_with(device_, in.unique, open);
        break;
      }
      case FUSE_READ:
        // Never answered.
        ++waiting_reads_;
        break;
      case FUSE_FLUSH:
      case FUSE_RELEASE:
        // Answered with success so that close() in the opening process returns.
        reply(device_, in.unique, 0);
        break;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      // Forgets take no reply, and an interrupt is ignored so the interrupted read keeps waiting.
      case FUSE_INTERRUPT:
        break;
      default:
        // ENOSYS tells the kernel the operation is not supported.
        reply(device_, in.unique, ENOSYS);
        break;
    }
  }
}

}  // namespace tesmar::testing
