/*
 * Runs posted work on a growing set of threads that share one queue under one mutex. idle_ counts
 * the threads waiting for work, which tells post when to add a thread.
 */
#include "shell/gtk/worker_pool.h"

namespace tesmar::shell::gtk {

WorkerPool::WorkerPool(unsigned initial_threads, unsigned max_threads) : max_threads_(max_threads) {
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < initial_threads; ++i) threads_.emplace_back([this] { work_loop(); });
}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) thread.join();
}

void WorkerPool::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // More queued items than waiting threads means some work would wait. With 1 idle thread and 2
    // items queued, a new thread starts, up to max_threads_.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work_loop(); });
      return;
    }
  }
  wake_.notify_one();
}

void WorkerPool::work_loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // A thread ends only when stopping finds the queue empty, so work queued before destruction
      // still runs.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace tesmar::shell::gtk
