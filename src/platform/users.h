#pragma once
// Local users as the system knows them: who this process is, and what another user's identity is
// when something must be done with that user's rights only.

#include <cstdint>
#include <vector>

#include "util/result.h"

namespace tesmar::platform {

// The user whose rights this process has.
std::uint32_t current_user();

// What a user's file access is decided by: the user, its group and every group it belongs to, as
// the user database gives them at login.
struct UserIdentity {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  std::vector<std::uint32_t> groups;
};

// The identity of the user with this id; an error naming the id when no such user is known.
Result<UserIdentity> user_identity(std::uint32_t user);

}  // namespace tesmar::platform
