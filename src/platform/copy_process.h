#pragma once
// Copying a file that another process handed over as a descriptor, in a child process of its own.
// A read of the other's file may wait in the kernel where only the end of the reading process ends
// the wait (a FUSE file system whose server never answers; even then the child may stay until the
// server goes): the child can be killed and left behind while this process goes on. It does
// nothing but look at the file, read it, write the copy and report.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tesmar::platform {

// Where a copy ended.
enum class CopyStep : std::uint8_t {
  Done,
  Look,        // the file could not be looked at
  NotRegular,  // a pipe, socket, device, folder
  Empty,
  TooLarge,
  Read,
  Write,
  Stalled,  // no progress for the time its watcher allows (it is killed)
  Ended,    // the child ended without a word
};

struct CopyOutcome {
  CopyStep step = CopyStep::Done;
  int error = 0;  // the system's error number, for Look, Read and Write
};

// A started copy. Move-only. Dropping it neither ends nor waits for the child: kill() ends it,
// and its owner reaps it (its id stays the child's until then).
class CopyProcess {
 public:
  // Copies, in a child, the regular file that `from` is open on, from its start and as large as it
  // is then (not empty, at most `max_bytes`; a file that grows meanwhile adds nothing), into `to`.
  // The child has both from now on: close them here. The error is the system's text.
  static Result<CopyProcess> start(int from, int to, std::uint64_t max_bytes);

  CopyProcess(CopyProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        reports_(std::exchange(other.reports_, -1)),
        heard_(std::move(other.heard_)) {}
  CopyProcess& operator=(CopyProcess&&) = delete;
  CopyProcess(const CopyProcess&) = delete;
  CopyProcess& operator=(const CopyProcess&) = delete;
  ~CopyProcess();

  pid_t id() const { return pid_; }
  // Readable when the child said something, or has ended.
  int report_descriptor() const { return reports_; }

  struct Heard {
    bool progressed = false;             // a piece was copied since
    std::optional<CopyOutcome> outcome;  // its last word
    bool ended = false;                  // it says nothing more
  };
  // What the child said since the last call, without waiting.
  Heard listen();

  // Ends the child at once.
  void kill() const;

 private:
  CopyProcess(pid_t pid, int reports) : pid_(pid), reports_(reports) {}
  pid_t pid_ = -1;
  int reports_ = -1;
  std::vector<char> heard_;
};

}  // namespace tesmar::platform
