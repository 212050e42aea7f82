/*
 * Writes one line to standard error and aborts when a task thread cannot start.
 */
#include "tasks/detached_thread.h"

#include <cstdlib>
#include <iostream>

namespace tesmar::tasks {

void stop_after_thread_failure() {
  std::cerr << "failed to spawn thread\n";
  std::abort();
}

}  // namespace tesmar::tasks
