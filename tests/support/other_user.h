#pragma once
// Another local user, for tests that root runs: "nobody", played through setpriv.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace tesmar::testing {

inline constexpr uid_t kOtherUser = 65534;  // nobody

// Runs a shell script as the other user, in none of its groups but its own, with the arguments as
// $1, $2, ...
inline Result<platform::ProcessOutput> run_as_other_user(const std::string& script,
                                                         const std::vector<std::string>& args) {
  platform::ProcessCommand command;
  command.program = "/usr/bin/setpriv";
  command.args = {"--reuid=" + std::to_string(kOtherUser),
                  "--regid=" + std::to_string(kOtherUser),
                  "--clear-groups",
                  "--",
                  "/bin/sh",
                  "-c",
                  script,
                  "sh"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return platform::run_process_output(command);
}

}  // namespace tesmar::testing
