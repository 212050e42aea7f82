#pragma once
// A value behind its own mutex, with a mark that is set for good when an operation holding the
// lock ends by an exception: the value may be half-updated, so nothing uses it afterwards.

#include <mutex>
#include <optional>
#include <type_traits>

#include "util/mark_on_unwind.h"

namespace tesmar::clipboard {

template <class T>
class MarkedValue {
 public:
  MarkedValue() = default;
  explicit MarkedValue(T initial) : value_(std::move(initial)) {}

  // Runs `operation` on the value under the lock and gives back its result; nothing when the
  // mark is set. An exception that escapes sets the mark and goes on to the caller.
  template <class Operation>
  auto with(Operation&& operation) -> std::optional<std::invoke_result_t<Operation&, T&>> {
    std::lock_guard lock(mutex_);
    if (marked_) return std::nullopt;
    const MarkOnUnwind guard(marked_);
    return operation(value_);
  }

  bool marked() const {
    std::lock_guard lock(mutex_);
    return marked_;
  }

 private:
  mutable std::mutex mutex_;
  bool marked_ = false;
  T value_{};
};

}  // namespace tesmar::clipboard
