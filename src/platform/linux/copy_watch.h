#pragma once
// A copy in a child process (platform/copy_process.h), watched from this thread's main loop: once
// it has made no progress for the time allowed, the child is killed and left behind, and the copy
// has failed. GLib's loop: only the Linux code includes this.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/copy_process.h"
#include "util/result.h"

namespace tesmar::platform {

class CopyWatch {
 public:
  // Starts the copy of `from` into `to` (both may be closed here afterwards). `ended` runs once,
  // on this thread's main loop, with how the copy ended; not after the watch is dropped. The error
  // is the system's text of a failed start.
  static Result<std::unique_ptr<CopyWatch>> start(int from, int to, std::uint64_t max_bytes,
                                                  std::chrono::milliseconds stall_limit,
                                                  std::function<void(const CopyOutcome&)> ended);
  // A copy still going is ended.
  ~CopyWatch();
  CopyWatch(const CopyWatch&) = delete;
  CopyWatch& operator=(const CopyWatch&) = delete;
  CopyWatch(CopyWatch&&) = delete;
  CopyWatch& operator=(CopyWatch&&) = delete;

 private:
  CopyWatch(CopyProcess copy, std::chrono::milliseconds stall_limit, std::function<void(const CopyOutcome&)> ended);
  struct Callbacks;
  friend struct Callbacks;
  void watch_for_stall(std::chrono::steady_clock::duration after);
  void end(const CopyOutcome& outcome);

  CopyProcess copy_;
  std::chrono::milliseconds stall_limit_;
  std::function<void(const CopyOutcome&)> ended_;
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
  std::optional<CopyOutcome> outcome_;
  unsigned int report_source_ = 0;
  unsigned int stall_source_ = 0;
  bool done_ = false;
};

}  // namespace tesmar::platform
