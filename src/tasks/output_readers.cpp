#include "tasks/output_readers.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tasks/detached_thread.h"
#include "util/text.h"

namespace tesmar::tasks {
namespace {

constexpr std::size_t kReadBufferSize = 8192;
// Lines handed to the waiter in one go, at most; a reader hands over earlier whenever it would wait.
constexpr std::size_t kBatchBytes = std::size_t{32} * 1024;

enum class LineRead { Line, End, Error };

// A pipe behind a fixed read buffer, handing out lines with their line feed.
class BufferedPipe {
 public:
  explicit BufferedPipe(platform::PipeReader pipe)
      : pipe_(std::move(pipe)), buffer_(std::make_unique<char[]>(kReadBufferSize)) {}

  // Whether a whole line can be had without waiting for the pipe.
  bool has_buffered_line() const { return std::memchr(buffer_.get() + start_, '\n', end_ - start_) != nullptr; }

  // The bytes up to and including the next line feed, or up to the end of the stream; of a longer
  // line only its first `keep` bytes (at least 1), the rest is read past.
  LineRead read_line(std::string& line, std::size_t keep) {
    line.clear();
    for (;;) {
      if (start_ == end_) {
        auto got = pipe_.read(buffer_.get(), kReadBufferSize);
        if (!got) return LineRead::Error;
        if (*got == 0) return line.empty() ? LineRead::End : LineRead::Line;
        start_ = 0;
        end_ = *got;
      }
      const char* begin = buffer_.get() + start_;
      const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
      const std::size_t taken = feed == nullptr ? end_ - start_ : static_cast<std::size_t>(feed - begin) + 1;
      line.append(begin, std::min(taken, keep - line.size()));
      start_ += taken;
      if (feed != nullptr) return LineRead::Line;
    }
  }

 private:
  platform::PipeReader pipe_;
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

void strip_line_end(std::string& line) {
  if (line.empty() || line.back() != '\n') return;
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

void pump_output(LineSender sender, platform::PipeReader pipe, OutputStream stream, std::size_t max_line_bytes) {
  BufferedPipe input(std::move(pipe));
  std::string line;
  for (;;) {
    // Whatever is kept goes to the waiter before the reader may wait on the pipe.
    if (!input.has_buffered_line() && !sender.flush()) return;
    // Room for the line end, and for the bytes that decide how the last kept ones read as UTF-8.
    if (input.read_line(line, max_line_bytes + 2) != LineRead::Line) break;
    strip_line_end(line);
    // A helper may print a name or tag in another encoding; the line and the rest of the stream still count.
    if (text::is_valid_utf8(line)) {
      sender.add(stream, text::first_bytes(line, max_line_bytes));
    } else {
      sender.add(stream, text::first_bytes(text::utf8_lossy(line), max_line_bytes));
    }
    if (sender.pending_bytes() >= kBatchBytes && !sender.flush()) return;
  }
  sender.flush();
}

LineReceiver spawn_output_readers(std::optional<platform::PipeReader> stdout_pipe,
                                  std::optional<platform::PipeReader> stderr_pipe) {
  auto [sender, receiver] = make_line_channel();
  if (stdout_pipe) {
    spawn_detached_thread([sender = sender.clone(), pipe = std::move(*stdout_pipe)]() mutable {
      pump_output(std::move(sender), std::move(pipe), OutputStream::Stdout);
    });
  }
  if (stderr_pipe) {
    spawn_detached_thread([sender = std::move(sender), pipe = std::move(*stderr_pipe)]() mutable {
      pump_output(std::move(sender), std::move(pipe), OutputStream::Stderr);
    });
  }
  return std::move(receiver);
}

}  // namespace tesmar::tasks
