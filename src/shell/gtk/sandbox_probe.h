#pragma once
// WebKit runs its helper processes inside bubblewrap. Where the system does not let bubblewrap
// make its namespaces (unprivileged user namespaces turned off on hardened kernels, some
// containers and chroots), WebKit ends the whole process by a trap before any window shows. A
// short run of bubblewrap with the namespaces WebKit asks for finds that out beforehand, while
// the rest of start-up goes on.

#include <future>
#include <string>

#include "util/result.h"

namespace tesmar::shell::gtk {

class SandboxProbe {
 public:
  // Starts the probe, unless WebKit's sandbox is turned off in the environment.
  static SandboxProbe start();

  // Waits for the probe: success when the sandbox can start here, else why it cannot, in
  // bubblewrap's own words. Once.
  Status verdict();

 private:
  explicit SandboxProbe(std::future<Status> running) : running_(std::move(running)) {}
  std::future<Status> running_;
};

// What a user is told when the sandbox cannot start: the cause and the two ways out.
std::string sandbox_unavailable_text(const std::string& cause);

}  // namespace tesmar::shell::gtk
