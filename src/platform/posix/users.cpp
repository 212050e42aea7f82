/*
 * Looks up a user by id in the system's user database and collects every group the user belongs
 * to. Both lookups start with a fixed buffer and grow it until the answer fits.
 */
#include "platform/users.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace tesmar::platform {

std::uint32_t current_user() { return ::geteuid(); }

Result<UserIdentity> user_identity(std::uint32_t user) {
  // This message is returned both when the lookup fails and when no entry exists for the id.
  const std::string unknown = "no user with the id " + std::to_string(user) + " is known to this system";
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small for the entry, so it doubles (4096, 8192, …) and the
    // lookup is repeated.
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) return fail(unknown + ": " + os_error_text(error));
    // A null `found` with no error means no entry exists for this id.
    if (found == nullptr) return fail(unknown);
    break;
  }
  std::vector<gid_t> groups(16);
  for (;;) {
    int count = static_cast<int>(groups.size());
    // The list includes the user's primary group, pw_gid.
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      break;
    }
    // Too few places: `count` now says how many it needs.
    groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                  : groups.size() * 2);
  }
  // The primary group is also given separately, and every id is widened to uint32_t.
  return UserIdentity{user, entry.pw_gid, std::vector<std::uint32_t>(groups.begin(), groups.end())};
}

}  // namespace tesmar::platform
