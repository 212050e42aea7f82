#pragma once
// The UI (main) thread: work posted to it runs in order inside the GTK main loop.

#include <functional>
#include <future>
#include <thread>

namespace tesmar::shell::gtk {

class UiThread {
 public:
  // The thread that constructs it becomes the UI thread.
  UiThread() : id_(std::this_thread::get_id()) {}
  bool is_current() const { return std::this_thread::get_id() == id_; }
  // Queued behind everything posted before; safe from any thread.
  void post(std::function<void()> work) const;
  // Runs `work` on the UI thread and waits for its result; inline when already there.
  template <class T>
  T call(const std::function<T()>& work) const {
    if (is_current()) return work();
    std::promise<T> result;
    post([&] { result.set_value(work()); });
    return result.get_future().get();
  }

 private:
  std::thread::id id_;
};

}  // namespace tesmar::shell::gtk
