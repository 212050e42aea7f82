/*
 * Tests the rules that decide whether a folder keeps other users out, and whether others may write
 * into a real staging folder. The rules read the folder's owner, group, mode bits and access ACL
 * through keeps_others_out. They also ask a predicate whether a group holds only the user. The
 * file also checks that parse_access_acl accepts only well-formed attribute bytes, and that
 * group_of_user_alone consults the system's group and user lists.
 */
#include "platform/folder_reach.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix/folder_access.h"
#include "support/access_acl.h"
#include "support/scoped_test_env.h"

namespace tesmar::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kUser = 1000;
constexpr std::uint32_t kOtherUser = 1001;
constexpr std::uint32_t kUsersOwnGroup = 1000;
constexpr std::uint32_t kSharedGroup = 100;
constexpr std::uint32_t kUnknownGroup = 5000;
// The access each case needs: entering alone, or entering plus writing for a staging folder.
constexpr std::uint32_t kEnter = kMayEnter;
constexpr std::uint32_t kWriteIn = kMayWrite | kMayEnter;

// Builds an ACL from named user and group entries plus owner, group, mask and other permission
// bits in rwx form, for example 05 is read and execute.
std::vector<AclEntry> acl(const std::vector<AclEntry>& named, std::uint16_t owner, std::uint16_t group,
                          std::uint16_t mask, std::uint16_t other) {
  return testing::access_acl(named, owner, group, mask, other);
}

// Who may use a folder, from its owner, group, mode and access ACL. The groups: the user's own
// (only the user in it), a group the user shares with others, root's (only root), and one whose
// members cannot be told.
TEST(KeepsOthersOut, ByOwnerModeAndAccessAcl) {
  // Root's group 0 counts as the user's alone here, alongside the user's own group. The shared and
  // unknown groups do not, so a folder open to them lets others in.
  const std::set<std::uint32_t> groups_of_the_user_alone = {kUsersOwnGroup, 0};
  // keeps_others_out asks this predicate about each group that is granted access. A false answer
  // means other users could be in that group.
  const auto alone = [&](std::uint32_t group) { return groups_of_the_user_alone.count(group) > 0; };
  // Each case names the folder's owner, group, mode, ACL and whether reading the ACL failed. It
  // also gives the access needed and whether others should be kept out. For 0744 the other bits
  // are 4: read without execute, so others cannot enter and the answer is kept out. For 0705 the
  // group bits are 0 but the other bits are 5, so others may enter.
  const struct {
    const char* name;
    FolderAccess folder;
    std::uint32_t needed;
    bool kept_out;
  } cases[] = {
      {"the user's, 0700", {kUser, kUsersOwnGroup, 0700, {}, false}, kEnter, true},
      {"root's, 0700", {0, 0, 0700, {}, false}, kEnter, true},
      {"another user's, 0700", {kOtherUser, kOtherUser, 0700, {}, false}, kEnter, false},
      {"the user's, 0755: others may enter", {kUser, kUsersOwnGroup, 0755, {}, false}, kEnter, false},
      {"the user's, 0711: others may pass", {kUser, kUsersOwnGroup, 0711, {}, false}, kEnter, false},
      {"the user's, 0744: others may list, not enter", {kUser, kUsersOwnGroup, 0744, {}, false}, kEnter, true},
      {"0750 of the user's own group", {kUser, kUsersOwnGroup, 0750, {}, false}, kEnter, true},
      {"0750 of root's group", {0, 0, 0750, {}, false}, kEnter, true},
      {"0750 of a shared group", {kUser, kSharedGroup, 0750, {}, false}, kEnter, false},
      {"0750 of a group whose members are unknown", {kUser, kUnknownGroup, 0750, {}, false}, kEnter, false},
      {"0705: others may enter, though the group may not", {kUser, kSharedGroup, 0705, {}, false}, kEnter, false},
      {"as udisks makes /media/<user>: 0750 root's, an ACL entry for the user",
       {0, 0, 0750, acl({{kAclUser, 05, kUser}}, 07, 05, 05, 0), false},
       kEnter,
       true},
      {"an ACL entry for another user",
       {0, 0, 0750, acl({{kAclUser, 05, kOtherUser}}, 07, 05, 05, 0), false},
       kEnter,
       false},
      {"an ACL entry for another user that the mask takes away",
       {kUser, kUsersOwnGroup, 0700, acl({{kAclUser, 05, kOtherUser}}, 07, 0, 0, 0), false},
       kEnter,
       true},
      {"an ACL entry for a shared group",
       {kUser, kUsersOwnGroup, 0750, acl({{kAclGroup, 05, kSharedGroup}}, 07, 0, 05, 0), false},
       kEnter,
       false},
      {"an ACL entry for the user's own group",
       {kUser, kUsersOwnGroup, 0770, acl({{kAclGroup, 07, kUsersOwnGroup}}, 07, 0, 07, 0), false},
       kEnter,
       true},
      {"an ACL whose owning group is shared",
       {0, kSharedGroup, 0750, acl({{kAclUser, 05, kUser}}, 07, 05, 05, 0), false},
       kEnter,
       false},
      {"an ACL that lets others in", {0, 0, 0750, acl({{kAclUser, 05, kUser}}, 07, 05, 05, 01), false}, kEnter, false},
      {"an ACL entry of an unknown kind", {kUser, kUsersOwnGroup, 0700, {{0x40, 0, 0}}, false}, kEnter, false},
      {"an ACL that cannot be read", {kUser, kUsersOwnGroup, 0700, {}, true}, kEnter, false},
      {"a staging folder of 0700", {kUser, kUsersOwnGroup, 0700, {}, false}, kWriteIn, true},
      {"a staging folder of 0777, as drives without modes show it",
       {kUser, kUsersOwnGroup, 0777, {}, false},
       kWriteIn,
       false},
      {"a staging folder of 0755: others may enter, not write",
       {kUser, kUsersOwnGroup, 0755, {}, false},
       kWriteIn,
       true},
      {"a staging folder of 0770 in a shared group", {kUser, kSharedGroup, 0770, {}, false}, kWriteIn, false},
      {"a staging folder of 0750 in a shared group", {kUser, kSharedGroup, 0750, {}, false}, kWriteIn, true},
  };
  // The case name is printed on a mismatch, so a failure points at the row.
  for (const auto& c : cases) {
    EXPECT_EQ(keeps_others_out(c.folder, kUser, c.needed, alone), c.kept_out) << c.name;
  }
}

// Encodes the entries as the access ACL attribute's bytes, headed by the given version number.
std::string acl_bytes(std::uint32_t version, const std::vector<AclEntry>& entries) {
  return testing::access_acl_bytes(entries, version);
}

TEST(AccessAcl, IsReadFromTheAttributesBytesAndNothingElseReadsAsOne) {
  const std::vector<AclEntry> udisks = acl({{kAclUser, 05, kUser}}, 07, 05, 05, 0);
  // The round trip returns the same entries only for version 2 with at least one entry.
  EXPECT_EQ(parse_access_acl(acl_bytes(2, udisks)), udisks);
  EXPECT_EQ(parse_access_acl(acl_bytes(1, udisks)), std::nullopt) << "another version";
  EXPECT_EQ(parse_access_acl(acl_bytes(2, {})), std::nullopt) << "no entries";
  // Bytes cut to 11 must be refused, not read as a partial list.
  EXPECT_EQ(parse_access_acl(acl_bytes(2, udisks).substr(0, 11)), std::nullopt) << "cut short";
  EXPECT_EQ(parse_access_acl(""), std::nullopt);
}

// The system's lists: nobody but root has root's group, and nobody's own group has them in it.
TEST(AccessAcl, AGroupCountsAsTheUsersAloneByTheSystemsListsOfGroupsAndUsers) {
  // For user 0, root's group counts as that user's alone.
  EXPECT_TRUE(group_of_user_alone(0, 0));
  EXPECT_FALSE(group_of_user_alone(65534, 0)) << "nobody's group";
  EXPECT_FALSE(group_of_user_alone(4'000'000'000U, 0)) << "a group the system does not know";
}

// value() throws if the folder cannot be opened, which fails the test at that point.
OpenFolder opened(const fs::path& path) { return OpenFolder::open(path).value(); }

// Real folders under the temporary folder, which every user may enter: a folder of 0777 there
// lets everybody in, unless a folder on the way keeps others out, by its mode or its ACL.
TEST(OthersMayWriteIn, ARealFolderOfAllUnlessAFolderOnTheWayKeepsOthersOut) {
  // If others lack execute on the temporary folder, every folder below already keeps them out, so
  // the true expectations could not hold.
  struct stat temp {};
  ASSERT_EQ(::stat(fs::temp_directory_path().c_str(), &temp), 0);
  if ((temp.st_mode & S_IXOTH) == 0) GTEST_SKIP() << "others may not enter the temporary folder here";
  testing::TempDir root;
  const fs::path way = root.path() / "way";
  const fs::path staging = way / "staging";
  fs::create_directories(staging);
  // 0755 on the folders above staging lets others through, so only the folder under test decides
  // the outcome.
  fs::permissions(root.path(), fs::perms(0755));
  fs::permissions(way, fs::perms(0755));

  fs::permissions(staging, fs::perms(0700));
  EXPECT_FALSE(others_may_write_in(opened(staging))) << "a folder of the user's only";
  fs::permissions(staging, fs::perms(0755));
  EXPECT_FALSE(others_may_write_in(opened(staging))) << "others may enter, not write";
  fs::permissions(staging, fs::perms(0777));
  EXPECT_TRUE(others_may_write_in(opened(staging))) << "no folder on the way keeps them out";

  // A 0700 folder on the way blocks others, even though staging itself is 0777.
  fs::permissions(way, fs::perms(0700));
  EXPECT_FALSE(others_may_write_in(opened(staging))) << "the user's only folder on the way";
  fs::permissions(way, fs::perms(0750));
  const std::uint32_t user = ::geteuid();
  // The ACL grants only the current user r-x, with group 0 and other 0, so it still keeps others
  // out.
  const std::error_code set = testing::set_access_acl(way, acl({{kAclUser, 05, user}}, 07, 0, 05, 0));
  // File systems without ACL support return not_supported, and the test skips rather than fails.
  if (set == std::errc::not_supported) GTEST_SKIP() << "no ACLs on this file system";
  ASSERT_FALSE(set) << set.message();
  EXPECT_FALSE(others_may_write_in(opened(staging))) << "an ACL entry for the user";
  // Adding an entry for user 65534 gives a second user a way through, so others may now write in
  // staging.
  ASSERT_FALSE(testing::set_access_acl(way, acl({{kAclUser, 05, user}, {kAclUser, 05, 65534}}, 07, 0, 05, 0)));
  EXPECT_TRUE(others_may_write_in(opened(staging))) << "an ACL entry for nobody";
}

}  // namespace
}  // namespace tesmar::platform
