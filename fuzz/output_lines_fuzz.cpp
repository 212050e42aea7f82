// A helper's output stream through a pipe reader: the lines that reach the waiter are the stream's
// lines, whatever the reads cut, each without its line end, with invalid bytes as U+FFFD and cut to
// the whole characters that fit the line limit. The first byte puts 64 times its value of bytes
// before the rest, so that the reader's buffer ends fall inside lines, line ends and characters;
// the second sets the limit, small enough to fall there too.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "tasks/output_readers.h"
#include "util/text.h"

namespace {

using namespace tesmar;

std::vector<std::string> lines_plainly(std::string_view stream, std::size_t max_line_bytes) {
  std::vector<std::string> lines;
  while (!stream.empty()) {
    const std::size_t feed = stream.find('\n');
    std::string_view line = stream.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(text::first_bytes(text::utf8_lossy(line), max_line_bytes));
    if (feed == std::string_view::npos) break;
    stream.remove_prefix(feed + 1);
  }
  return lines;
}

platform::PipeReader stream_of(const std::string& bytes) {
  const int fd = memfd_create("helper-output", MFD_CLOEXEC);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return platform::PipeReader(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string stream =
      std::string(std::size_t{data[0]} * 64, 'p') + std::string(fuzz::as_text(data + 2, size - 2));
  const std::size_t max_line_bytes = 1 + std::size_t{data[1]} * 4;

  auto [sender, receiver] = tasks::make_line_channel();
  std::vector<std::string> received;
  std::thread waiter([&receiver = receiver, &received] {
    while (const tasks::OutputLine* line = receiver.receive()) received.push_back(line->text);
  });
  tasks::pump_output(std::move(sender), stream_of(stream), tasks::OutputStream::Stdout, max_line_bytes);
  waiter.join();
  fuzz::check(received == lines_plainly(stream, max_line_bytes),
              "the stream's lines, in order, without their line ends, cut to the limit");
  return 0;
}
