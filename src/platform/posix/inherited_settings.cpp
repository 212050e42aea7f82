/*
 * Puts the settings a process inherits back to known values: files it creates get no group or
 * other permissions, the file-size and CPU-time limits are lifted, core dumps are off, scheduling
 * uses the normal policy with a nice value of zero, and the working folder is the root.
 * reset_inherited_settings runs these steps in that order and returns the message of the first one
 * that fails. The steps before a failure stay in effect.
 */
#include "platform/inherited_settings.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace tesmar::platform {
namespace {

// Even a hard limit the caller lowered comes back: that takes the right to raise limits.
Status lift_limit(int resource, const char* what) {
  // Both the soft and the hard limit become unlimited, so this fails if the process may not raise
  // its hard limit.
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  if (::setrlimit(resource, &none) != 0) {
    return fail(std::string("cannot lift the limit of ") + what + ": " + os_error_text(errno));
  }
  return {};
}

}  // namespace

Status reset_inherited_settings() {
  ::umask(S_IRWXG | S_IRWXO);
  if (Status lifted = lift_limit(RLIMIT_FSIZE, "file size"); !lifted) return lifted;
  if (Status lifted = lift_limit(RLIMIT_CPU, "CPU time"); !lifted) return lifted;
  rlimit core{};
  if (::getrlimit(RLIMIT_CORE, &core) != 0) return fail("cannot read the limit of core dumps: " + os_error_text(errno));
  // Only the soft limit is set to zero; the hard limit read above is written back unchanged.
  core.rlim_cur = 0;
  if (::setrlimit(RLIMIT_CORE, &core) != 0) return fail("cannot turn core dumps off: " + os_error_text(errno));
  const sched_param normal{};
  if (::sched_setscheduler(0, SCHED_OTHER, &normal) != 0) {
    return fail("cannot reset the scheduling policy: " + os_error_text(errno));
  }
  if (::setpriority(PRIO_PROCESS, 0, 0) != 0) return fail("cannot reset the nice value: " + os_error_text(errno));
  if (::chdir("/") != 0) return fail("cannot change to the root folder: " + os_error_text(errno));
  return {};
}

}  // namespace tesmar::platform
