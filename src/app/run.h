#pragma once
// The top of the process: registers everything with the shell and runs its event loop.

namespace tesmar::app {

// Returns never; every failure ends the process with exit code 101.
[[noreturn]] void run();

}  // namespace tesmar::app
