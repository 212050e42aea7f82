#include "tasks/line_channel.h"

#include <condition_variable>
#include <mutex>

namespace tesmar::tasks {

struct LineChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<OutputLine> queue;
  std::size_t senders = 0;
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
  }
  return *this;
}

LineSender::~LineSender() { release(); }

void LineSender::release() {
  if (!state_) return;
  bool last = false;
  {
    std::lock_guard lock(state_->mutex);
    last = --state_->senders == 0;
  }
  if (last) state_->changed.notify_all();
  state_.reset();
}

LineSender LineSender::clone() const { return LineSender(state_); }

bool LineSender::send(OutputLine line) {
  bool was_empty = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    was_empty = state_->queue.empty();
    state_->queue.push_back(std::move(line));
  }
  // A receiver only waits on an empty queue, so only the first line of a batch needs to wake it.
  if (was_empty) state_->changed.notify_all();
  return true;
}

LineReceiver::LineReceiver(std::shared_ptr<LineChannelState> state) : state_(std::move(state)) {}

LineReceiver& LineReceiver::operator=(LineReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    taken_ = std::move(other.taken_);
  }
  return *this;
}

LineReceiver::~LineReceiver() { release(); }

void LineReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  taken_.clear();
  state_.reset();
}

std::optional<OutputLine> LineReceiver::receive() {
  if (taken_.empty()) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    taken_.swap(state_->queue);
  }
  if (taken_.empty()) return std::nullopt;
  OutputLine line = std::move(taken_.front());
  taken_.pop_front();
  return line;
}

std::pair<LineSender, LineReceiver> make_line_channel() {
  auto state = std::make_shared<LineChannelState>();
  LineSender sender(state);
  return {std::move(sender), LineReceiver(std::move(state))};
}

}  // namespace tesmar::tasks
