#pragma once
// The system's update service: a program of ours that the system starts as root when it is asked
// to install an update, never a child of the application. The application hands it the open
// downloaded package, its signature and the offered version; the service asks the system whether
// the user who asks may install it (the desktop shows its password dialog), then installs from a
// copy of its own. Its process context is the system's: nothing of the caller's reaches it but
// what it is sent.
//
// It serves each caller on its own: the system is asked without waiting for its answer, a caller
// (one bus connection) has at most one request in progress and a request of a caller that left the
// bus is dropped; the caller's file is read in a child process that is killed once it stalls;
// copies of several callers may be made at once, while the checks and the installation of the
// copies run off the service's loop, one at a time, in the order in which their callers were
// authorised.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "platform/copy_process.h"
#include "platform/held_folder.h"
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

struct UpdateServiceSettings {
  // What the system is asked whether the caller may do.
  std::string action;
  // How long the service waits, with no request in progress, before it ends.
  std::chrono::milliseconds idle_time{0};
  // How long reading the caller's file may go without progress.
  std::chrono::milliseconds copy_stall_limit{0};
  // The largest file that is copied.
  std::uint64_t max_package_bytes = 0;
};

// Where the service copies a request's package: a new folder that it holds, and a new file in it.
struct PackageCopy {
  HeldFolder folder;
  std::string file_name;
  NewFile file;  // what the copy is written through; closed here once the copy has begun
  std::filesystem::path path() const { return folder.path() / file_name; }
};

// What the service does for a request once polkit authorised its caller.
class UpdateServiceWork {
 public:
  virtual ~UpdateServiceWork() = default;
  // On the service's loop, before anything of the caller's file is read: the copy's place. Quick.
  virtual Result<PackageCopy> make_copy_place() = 0;
  // The error text of a copy that did not end well.
  virtual std::string copy_failure(const CopyOutcome& outcome, const PackageCopy& copy) const = 0;
  // Off the service's loop, one request at a time: checks the complete copy and installs it.
  // `stop` is asked once the caller has left or the service must end: what has not begun by then
  // is left undone, while an installation that has begun runs to its end.
  virtual Status install(PackageCopy& copy, const std::string& signature, const std::string& version,
                         const std::stop_token& stop) = 0;
};

// The service's side: takes the service's name and answers requests until it has had none in
// progress for `idle_time`. Returns the process's exit code: 0 when it ended after its idle time,
// 1 (with a line on standard error) when it could not serve or lost the bus.
int serve_update_requests(const UpdateServiceSettings& settings, UpdateServiceWork& work);

}  // namespace tesmar::platform
