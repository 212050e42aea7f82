/*
 * Checks that user_identity for the current user reports that user, the effective group id and a
 * group list containing that group. It also checks that an unknown id gives a fixed message naming
 * it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/users.h"

namespace tesmar::platform {
namespace {

TEST(UserIdentity, IsTheUsersWithItsGroupsOrAnErrorNamingAnUnknownId) {
  const auto own = user_identity(current_user());
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->user, current_user());
  EXPECT_EQ(own->group, ::getegid());
  EXPECT_NE(std::find(own->groups.begin(), own->groups.end(), own->group), own->groups.end());
  EXPECT_EQ(user_identity(4000000000u).error(), "no user with the id 4000000000 is known to this system");
}

}  // namespace
}  // namespace tesmar::platform
