/*
 * Implements a bounded line queue shared by several senders and one receiver through a
 * LineChannelState guarded by one mutex. A sender collects lines in its pending batch, and flush
 * moves the batch onto the queue, waiting on writable while the queued bytes reach the capacity.
 * The receiver hands out lines from its current batch without locking. It takes the lock only to
 * swap in the next batch and to return the finished one to a small spare list that senders draw
 * from.
 */
#include "tasks/line_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tesmar::tasks {
namespace {

// Storage kept for reuse beyond this is freed, so the bound holds after very long lines, too.
constexpr std::size_t kSpareBatches = 4;
constexpr std::size_t kSpareBatchStorage = std::size_t{128} * 1024;

// Counts every slot the vector can hold plus the text capacity of each line present; a vector of
// capacity 4 holding two lines with 100-byte texts gives 4 × sizeof(OutputLine) + 200.
std::size_t storage_of(const LineBatch& batch) {
  std::size_t bytes = batch.lines.capacity() * sizeof(OutputLine);
  for (const OutputLine& line : batch.lines) bytes += line.text.capacity();
  return bytes;
}

}  // namespace

struct LineChannelState {
  explicit LineChannelState(std::size_t capacity) : capacity(capacity) {}

  // Under the mutex.
  LineBatch take_spare() {
    if (spare.empty()) return {};
    LineBatch batch = std::move(spare.back());
    spare.pop_back();
    return batch;
  }

  // Under the mutex.
  void recycle(LineBatch batch) {
    // At most four batches are kept, and an empty batch or one holding over 128 KiB is dropped
    // instead.
    if (spare.size() >= kSpareBatches || batch.lines.empty() || storage_of(batch) > kSpareBatchStorage) return;
    // Only the counts are reset; the lines keep their strings, so add reuses their capacity.
    batch.count = 0;
    batch.bytes = 0;
    spare.push_back(std::move(batch));
  }

  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<LineBatch> queue;
  std::vector<LineBatch> spare;
  const std::size_t capacity;
  std::size_t queued_bytes = 0;
  std::size_t senders = 0;
  std::size_t senders_waiting = 0;
  bool receiver_waiting = false;
  bool receiver_alive = true;
};

LineSender::LineSender(std::shared_ptr<LineChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

LineSender& LineSender::operator=(LineSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

LineSender::~LineSender() { release(); }

void LineSender::release() {
  if (!state_) return;
  flush();
  bool last = false;
  {
    std::lock_guard lock(state_->mutex);
    // Only the last sender to go wakes the receiver, which then returns nothing once the queue is
    // empty.
    last = --state_->senders == 0;
  }
  if (last) state_->readable.notify_all();
  state_.reset();
}

LineSender LineSender::clone() const { return LineSender(state_); }

void LineSender::add(OutputStream stream, std::string_view text) {
  if (pending_.count == pending_.lines.size()) pending_.lines.emplace_back();
  OutputLine& line = pending_.lines[pending_.count++];
  line.stream = stream;
  line.text.assign(text);
  pending_.bytes += text.size() + kQueuedLineOverhead;
}

bool LineSender::flush() {
  if (pending_.count == 0) return true;
  bool wake_receiver = false;
  {
    std::unique_lock lock(state_->mutex);
    ++state_->senders_waiting;
    // Capacity is checked before the batch is added, so the queue can overrun it by one batch:
    // with 250 KiB queued under 256 KiB, a 32 KiB batch still goes in, reaching 282 KiB.
    state_->writable.wait(lock, [&] { return !state_->receiver_alive || state_->queued_bytes < state_->capacity; });
    --state_->senders_waiting;
    if (!state_->receiver_alive) {
      pending_.count = 0;
      pending_.bytes = 0;
      return false;
    }
    state_->queued_bytes += pending_.bytes;
    state_->queue.push_back(std::move(pending_));
    // The sender goes on with a spare batch, or with an empty one when none is left.
    pending_ = state_->take_spare();
    wake_receiver = state_->receiver_waiting;
  }
  if (wake_receiver) state_->readable.notify_one();
  return true;
}

bool LineSender::send(const OutputLine& line) {
  add(line.stream, line.text);
  return flush();
}

LineReceiver::LineReceiver(std::shared_ptr<LineChannelState> state) : state_(std::move(state)) {}

LineReceiver& LineReceiver::operator=(LineReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    current_ = std::move(other.current_);
    next_ = std::exchange(other.next_, 0);
  }
  return *this;
}

LineReceiver::~LineReceiver() { release(); }

void LineReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    // Queued lines are dropped and all waiting senders are woken, so their flush returns false.
    state_->queue.clear();
    state_->queued_bytes = 0;
  }
  state_->writable.notify_all();
  state_.reset();
}

const OutputLine* LineReceiver::receive() {
  // Lines of the current batch are handed out without locking.
  if (next_ < current_.count) return &current_.lines[next_++];
  bool wake_senders = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->recycle(std::move(current_));
    current_ = {};
    next_ = 0;
    state_->receiver_waiting = true;
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    state_->receiver_waiting = false;
    // The queue is still drained first; nothing comes back only once it is empty and no senders
    // remain.
    if (state_->queue.empty()) return nullptr;
    current_ = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->queued_bytes -= current_.bytes;
    wake_senders = state_->senders_waiting > 0;
  }
  if (wake_senders) state_->writable.notify_all();
  return &current_.lines[next_++];
}

std::pair<LineSender, LineReceiver> make_line_channel(std::size_t capacity) {
  auto state = std::make_shared<LineChannelState>(capacity);
  LineSender sender(state);
  return {std::move(sender), LineReceiver(std::move(state))};
}

}  // namespace tesmar::tasks
