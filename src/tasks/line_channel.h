#pragma once
// The channel that carries a task's output lines from its pipe readers to its waiter: first in,
// first out, with one receiving end and any number of sending ends. It is bounded: a sender waits
// while the lines queued and not yet taken by the receiver hold `capacity` bytes or more, so a
// helper that writes faster than its waiter reads costs a fixed amount of memory. Lines travel in
// batches whose storage goes back to the senders, so a steady stream allocates nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmar::tasks {

enum class OutputStream : std::uint8_t { Stdout = 0, Stderr = 1 };

struct OutputLine {
  OutputStream stream = OutputStream::Stdout;
  std::string text;  // one line without its line end, valid UTF-8
};

// Lines handed over together; the storage of `lines` is reused, `count` of them are in use.
struct LineBatch {
  std::vector<OutputLine> lines;
  std::size_t count = 0;
  std::size_t bytes = 0;  // what the lines in use cost the channel
};

struct LineChannelState;
class LineReceiver;

// What one queued line costs beyond its text.
inline constexpr std::size_t kQueuedLineOverhead = sizeof(OutputLine);
// Queued bytes at which senders wait.
inline constexpr std::size_t kDefaultLineChannelCapacity = std::size_t{256} * 1024;

// A reader's end. Move-only; the receiver learns when the last one is dropped. Lines added with
// `add` are queued by `flush`; a sender flushes what it holds when it is dropped.
class LineSender {
 public:
  LineSender(LineSender&& other) noexcept = default;
  LineSender& operator=(LineSender&& other) noexcept;
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;
  ~LineSender();

  // Another sending end of the same channel.
  LineSender clone() const;

  // Keeps one line for the next flush; the text is copied into reused storage.
  void add(OutputStream stream, std::string_view text);
  // The bytes the lines kept for the next flush will cost.
  std::size_t pending_bytes() const { return pending_.bytes; }
  // Queues the kept lines, waiting while the channel is full. False when the receiving end is gone
  // (the lines are dropped).
  bool flush();

  // add + flush.
  bool send(const OutputLine& line);

 private:
  friend std::pair<LineSender, LineReceiver> make_line_channel(std::size_t capacity);
  explicit LineSender(std::shared_ptr<LineChannelState> state);
  void release();
  std::shared_ptr<LineChannelState> state_;
  LineBatch pending_;
};

// The waiter's end. Move-only; dropping it makes every later send fail.
class LineReceiver {
 public:
  LineReceiver(LineReceiver&& other) noexcept = default;
  LineReceiver& operator=(LineReceiver&& other) noexcept;
  LineReceiver(const LineReceiver&) = delete;
  LineReceiver& operator=(const LineReceiver&) = delete;
  ~LineReceiver();

  // Blocks until a line is queued; the line stays valid until the next call. Nothing once every
  // sending end is gone and every queued line has been received.
  const OutputLine* receive();

 private:
  friend std::pair<LineSender, LineReceiver> make_line_channel(std::size_t capacity);
  explicit LineReceiver(std::shared_ptr<LineChannelState> state);
  void release();
  std::shared_ptr<LineChannelState> state_;
  LineBatch current_;
  std::size_t next_ = 0;
};

std::pair<LineSender, LineReceiver> make_line_channel(std::size_t capacity = kDefaultLineChannelCapacity);

}  // namespace tesmar::tasks
