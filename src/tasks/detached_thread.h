#pragma once
// The task engine's threads: unnamed, default stack size, detached at once.

#include <system_error>
#include <thread>
#include <utility>

namespace tesmar::tasks {

// Writes "failed to spawn thread" and stops the process: a task without its threads cannot be
// supervised, and nothing could report it.
[[noreturn]] void stop_after_thread_failure();

template <class Body>
void spawn_detached_thread(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
  } catch (const std::system_error&) {
    stop_after_thread_failure();
  }
}

}  // namespace tesmar::tasks
