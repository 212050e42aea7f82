#pragma once
// The channel that carries a task's output lines from its pipe readers to its waiter: unbounded
// and first in, first out, with one receiving end and any number of sending ends.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tesmar::tasks {

enum class OutputStream : std::uint8_t { Stdout = 0, Stderr = 1 };

struct OutputLine {
  OutputStream stream = OutputStream::Stdout;
  std::string text;  // one line without its line end, valid UTF-8
};

struct LineChannelState;
class LineReceiver;

// A reader's end. Sending never blocks. Move-only; the receiver learns when the last one is dropped.
class LineSender {
 public:
  LineSender(LineSender&& other) noexcept = default;
  LineSender& operator=(LineSender&& other) noexcept;
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;
  ~LineSender();

  // Another sending end of the same channel.
  LineSender clone() const;

  // False when the receiving end is gone.
  bool send(OutputLine line);

 private:
  friend std::pair<LineSender, LineReceiver> make_line_channel();
  explicit LineSender(std::shared_ptr<LineChannelState> state);
  void release();
  std::shared_ptr<LineChannelState> state_;
};

// The waiter's end. Move-only; dropping it makes every later send fail.
class LineReceiver {
 public:
  LineReceiver(LineReceiver&& other) noexcept = default;
  LineReceiver& operator=(LineReceiver&& other) noexcept;
  LineReceiver(const LineReceiver&) = delete;
  LineReceiver& operator=(const LineReceiver&) = delete;
  ~LineReceiver();

  // Blocks until a line is queued. Nothing once every sending end is gone and every queued line
  // has been received.
  std::optional<OutputLine> receive();

 private:
  friend std::pair<LineSender, LineReceiver> make_line_channel();
  explicit LineReceiver(std::shared_ptr<LineChannelState> state);
  void release();
  std::shared_ptr<LineChannelState> state_;
  std::deque<OutputLine> taken_;  // lines moved out of the shared queue in one go, so senders rarely wait
};

std::pair<LineSender, LineReceiver> make_line_channel();

}  // namespace tesmar::tasks
