#pragma once
// The async runtime: worker threads taking work from one queue. It starts with a few threads and
// adds one, up to a limit, whenever work arrives while every thread is busy: work that waits on a
// stalled disk or a slow helper must not hold up the work queued behind it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tesmar::shell::gtk {

class WorkerPool {
 public:
  WorkerPool(unsigned initial_threads, unsigned max_threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  void post(std::function<void()> work);

 private:
  void work_loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  unsigned idle_ = 0;
  const unsigned max_threads_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tesmar::shell::gtk
