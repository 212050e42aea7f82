#include "platform/copy_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace tesmar::platform {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 16;

// What the child writes to its report pipe: one record after each piece, one at the end. A
// package of 256 MiB takes 4096 pieces: their records fit in a pipe even when nobody reads them.
struct Record {
  char kind;  // 'p' a piece was copied, 'e' the end
  CopyStep step;
  std::uint16_t unused;
  std::int32_t error;
};
static_assert(sizeof(Record) == 8);

// Everything the child needs, made before the fork: in the child of a process with other threads
// only system calls may run.
struct CopyPlan {
  int from;
  int to;
  int reports;
  std::uint64_t max_bytes;
  std::byte* buffer;
};

void say(int reports, char kind, CopyStep step, int error) {
  const Record record{kind, step, 0, error};
  ssize_t written = -1;
  do {
    written = write(reports, &record, sizeof record);
  } while (written < 0 && errno == EINTR);
  // Nobody listens any more: the copy is of no use.
  if (written != static_cast<ssize_t>(sizeof record)) _exit(1);
}

[[noreturn]] void end_with(int reports, CopyStep step, int error = 0) {
  say(reports, 'e', step, error);
  _exit(step == CopyStep::Done ? 0 : 1);
}

// Closes every descriptor above the standard three but those it keeps.
void keep_only(std::array<int, 3> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned int next = STDERR_FILENO + 1;
  for (const int fd : kept) {
    const auto number = static_cast<unsigned int>(fd);
    if (number > next) close_range(next, number - 1, 0);
    next = std::max(next, number + 1);
  }
  close_range(next, ~0U, 0);
}

[[noreturn]] void copy_in_child(const CopyPlan& plan) {
  // Nothing of the service's (its bus connection, other requests' files) stays open here, however
  // long a read of the other's file may hold this process.
  keep_only({plan.from, plan.to, plan.reports});
  struct stat info {};
  if (fstat(plan.from, &info) != 0) end_with(plan.reports, CopyStep::Look, errno);
  if (!S_ISREG(info.st_mode)) end_with(plan.reports, CopyStep::NotRegular);
  // Some files of the kernel's say so and yet give something when read.
  if (info.st_size == 0) end_with(plan.reports, CopyStep::Empty);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > plan.max_bytes) end_with(plan.reports, CopyStep::TooLarge);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - done));
    // From the start, whatever the descriptor's position, which the other may move meanwhile.
    const ssize_t got = pread(plan.from, plan.buffer, want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) end_with(plan.reports, CopyStep::Read, errno);
    if (got == 0) break;
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = write(plan.to, plan.buffer + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) end_with(plan.reports, CopyStep::Write, errno);
      written += put;
    }
    done += static_cast<std::uint64_t>(got);
    say(plan.reports, 'p', CopyStep::Done, 0);
  }
  // A write that fails only shows here; the descriptor is closed either way.
  if (close(plan.to) != 0 && errno != EINTR) end_with(plan.reports, CopyStep::Write, errno);
  end_with(plan.reports, CopyStep::Done);
}

}  // namespace

Result<CopyProcess> CopyProcess::start(int from, int to, std::uint64_t max_bytes) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  std::vector<std::byte> buffer(kPiece);
  const CopyPlan plan{from, to, ends[1], max_bytes, buffer.data()};
  const pid_t pid = fork();
  if (pid == 0) copy_in_child(plan);
  const int fork_error = errno;
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return fail(os_error_text(fork_error));
  }
  if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    close(ends[0]);
    return fail(os_error_text(error));
  }
  return CopyProcess(pid, ends[0]);
}

CopyProcess::~CopyProcess() {
  if (reports_ >= 0) close(reports_);
}

CopyProcess::Heard CopyProcess::listen() {
  Heard heard;
  std::array<char, 4096> got{};
  for (;;) {
    const ssize_t count = read(reports_, got.data(), got.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;  // nothing more for now
    if (count == 0) {
      heard.ended = true;
      break;
    }
    heard_.insert(heard_.end(), got.begin(), got.begin() + count);
  }
  std::size_t used = 0;
  for (; heard_.size() - used >= sizeof(Record); used += sizeof(Record)) {
    Record record{};
    std::memcpy(&record, heard_.data() + used, sizeof record);
    if (record.kind == 'p') {
      heard.progressed = true;
    } else {
      heard.outcome = CopyOutcome{record.step, record.error};
    }
  }
  heard_.erase(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(used));
  return heard;
}

void CopyProcess::kill() const {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

}  // namespace tesmar::platform
