#pragma once
// Root reads and writes whatever a file's mode says. A test of what a user meets with a read-only
// folder or an unreadable file takes that power away from the calling thread while this lives:
// from the thread itself, the threads it starts meanwhile and the programs they start (which
// would otherwise gain every capability again when they start as root). Nothing for other users.

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tesmar::testing {

class FileModesBindRoot {
 public:
  FileModesBindRoot() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;  // the calling thread
    if (::syscall(SYS_capget, &header_, saved_) != 0) fail("capget");
    saved_bits_ = ::prctl(PR_GET_SECUREBITS);
    if (saved_bits_ < 0 || ::prctl(PR_SET_SECUREBITS, saved_bits_ | SECBIT_NOROOT) != 0) fail("securebits");
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &=
        ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH) | CAP_TO_MASK(CAP_FOWNER));
    if (::syscall(SYS_capset, &header_, lowered) != 0) fail("capset");
    active_ = true;
  }

  ~FileModesBindRoot() {
    if (!active_) return;
    (void)::syscall(SYS_capset, &header_, saved_);
    (void)::prctl(PR_SET_SECUREBITS, saved_bits_);
  }

  FileModesBindRoot(const FileModesBindRoot&) = delete;
  FileModesBindRoot& operator=(const FileModesBindRoot&) = delete;

 private:
  [[noreturn]] static void fail(const char* step) {
    throw std::runtime_error(std::string("cannot hold root to file modes: ") + step + ": " + std::strerror(errno));
  }

  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  int saved_bits_ = 0;
  bool active_ = false;
};

}  // namespace tesmar::testing
