#pragma once
// Threads that need a name or a stack size of their own.

#include <cstddef>
#include <functional>
#include <string>

#include "util/result.h"

namespace tesmar::platform {

// Runs `body` on a new named thread with the given stack size and waits for it to end.
// Fails with the system's text when the thread cannot be created.
Status run_on_named_thread_and_join(const std::string& name, std::size_t stack_size, std::function<void()> body);

// Starts a named, detached thread. Fails with the system's text when it cannot be created.
Status spawn_named_detached_thread(const std::string& name, std::function<void()> body);

}  // namespace tesmar::platform
