#pragma once
// The system's update service: a program of ours that the system starts as root when it is asked
// to install an update, never a child of the application. The application hands it the open
// downloaded package, its signature and the offered version; the service asks the system whether
// the user who asks may install it (the desktop shows its password dialog), then installs from a
// copy of its own. Its process context is the system's: nothing of the caller's reaches it but
// what it is sent.

#include <chrono>
#include <functional>
#include <string>

#include "platform/read_file.h"
#include "util/result.h"

namespace tesmar::platform {

// The caller's side. Whether the service can be reached: the system bus runs and it owns the
// service's name or can start the service. The error names what is missing.
Status check_update_service_reachable();

// Has the service install `package` (a regular file, open for reading), and waits for its answer,
// which may take as long as the user takes at the password dialog. The error is the service's own
// text when it refused or failed, or names what kept the request from it.
Status install_through_update_service(const ReadOnlyFile& package, const std::string& signature,
                                      const std::string& version);

// What a caller sent. The package is whatever the caller's descriptor is open on.
struct UpdateRequest {
  ReadOnlyFile package;
  std::string signature;
  std::string version;
};

struct UpdateServiceSettings {
  // What the system is asked whether the caller may do.
  std::string action;
  // How long the service waits for a request before it ends.
  std::chrono::milliseconds idle_time{0};
};

// The service's side: takes the service's name and answers requests one at a time until it has
// waited `idle_time` for one; a request comes to `install` only once the caller is authorised.
// Returns the process's exit code: 0 when it ended after its idle time, 1 (with a line on standard
// error) when it could not serve or lost the bus.
int serve_update_requests(const UpdateServiceSettings& settings,
                          const std::function<Status(UpdateRequest& request)>& install);

}  // namespace tesmar::platform
