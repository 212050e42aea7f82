#pragma once
// Another local user, for tests that root runs: "nobody", played through setpriv.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tesmar::testing {

inline constexpr uid_t kOtherUser = 65534;  // nobody

// A shell script as the other user, with the arguments as $1, $2, ..., in none of its groups but
// its own, or in `group` besides when there is one.
inline platform::ProcessCommand other_user_command(const std::string& script, const std::vector<std::string>& args,
                                                   std::optional<gid_t> group = std::nullopt) {
  platform::ProcessCommand command;
  command.program = "/usr/bin/setpriv";
  command.args = {"--reuid=" + std::to_string(kOtherUser),
                  "--regid=" + std::to_string(kOtherUser),
                  group ? "--groups=" + std::to_string(*group) : "--clear-groups",
                  "--",
                  "/bin/sh",
                  "-c",
                  script,
                  "sh"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

// Runs such a script to its end.
inline Result<platform::ProcessOutput> run_as_other_user(const std::string& script,
                                                         const std::vector<std::string>& args,
                                                         std::optional<gid_t> group = std::nullopt) {
  return platform::run_process_output(other_user_command(script, args, group));
}

}  // namespace tesmar::testing
