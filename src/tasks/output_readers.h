#pragma once
// The two pipe readers of a task: each turns one output stream of the child into lines on the
// task's line channel.

#include <cstddef>
#include <optional>

#include "platform/process.h"
#include "tasks/line_channel.h"

namespace tesmar::tasks {

// Starts one detached reader thread per pipe given (standard output first) and returns the
// channel's receiving end, which reports "closed" once both readers have stopped.
LineReceiver spawn_output_readers(std::optional<platform::PipeReader> stdout_pipe,
                                  std::optional<platform::PipeReader> stderr_pipe);

// The most of one line a reader hands on: ample for every line a job reads, and a helper that
// prints without end costs no more.
inline constexpr std::size_t kMaxOutputLineBytes = std::size_t{1} << 20;

// A reader's body. Sends every line without its line end (a final LF, then one CR directly before
// it, are removed), bytes that are not valid UTF-8 replaced by U+FFFD; a longer line than
// `max_line_bytes` keeps as many of its first whole characters as fit, the rest up to the next line
// feed is read and dropped. Waits while the channel is full. Stops at the end of the stream, at a
// read error or when the receiving end is gone; then it closes the pipe.
void pump_output(LineSender sender, platform::PipeReader pipe, OutputStream stream,
                 std::size_t max_line_bytes = kMaxOutputLineBytes);

}  // namespace tesmar::tasks
