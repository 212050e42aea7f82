/*
 * Tests HeldFolder, a folder created for one run that is owner-only regardless of the umask and is
 * removed with its contents when dropped. It also tests remove_unheld_folders, which clears a
 * run's leftover folders by name prefix, and make_unshared_folder. That function creates a folder
 * only its owner may write, or accepts an existing one that meets the same rule. Modes are checked
 * with lstat, so a link's own entry is seen rather than its target.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/held_folder.h"
#include "support/scoped_test_env.h"

namespace tesmar::platform {
namespace {

namespace fs = std::filesystem;

// lstat leaves info zeroed if it fails, so a missing path reads as mode 0. The mask 07777 keeps
// the permission bits plus the setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Sorted so the result can be compared against the hand-sorted kept list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HeldFolder, ItAndItsFilesAreTheOwnersOnlyWhateverTheUmaskUntilOthersAreLetRead) {
  testing::TempDir base;
  // With umask 0, any restriction on the modes must come from HeldFolder itself.
  const mode_t old_mask = ::umask(0);
  auto folder = HeldFolder::create(base.path(), "held");
  // Kept in an optional so the umask is restored before any ASSERT can return early with the mask
  // still 0.
  std::optional<Result<NewFile, std::error_code>> file;
  if (folder) file.emplace(folder->create_file("file"));
  ::umask(old_mask);
  ASSERT_TRUE(folder) << folder.error().message();
  ASSERT_TRUE(*file) << file->error().message();
  const std::byte bytes[] = {std::byte{'o'}, std::byte{'k'}};
  // write and close yield a falsy value on success.
  EXPECT_FALSE((*file)->write(bytes));
  EXPECT_FALSE((*file)->close());
  EXPECT_EQ(folder->path(), base.path() / "held");
  EXPECT_EQ(mode_of(base.path() / "held"), 0700u);
  EXPECT_EQ(mode_of(base.path() / "held" / "file"), 0600u);
  // Creating a name that already exists fails with file_exists, both for a file and for the
  // folder.
  EXPECT_EQ(folder->create_file("file").error(), std::errc::file_exists);
  EXPECT_EQ(HeldFolder::create(base.path(), "held").error(), std::errc::file_exists);

  // let_everyone_read opens the folder to 0755 and the named file to 0644, read-only for others.
  EXPECT_FALSE(folder->let_everyone_read("file"));
  EXPECT_EQ(mode_of(base.path() / "held"), 0755u);
  EXPECT_EQ(mode_of(base.path() / "held" / "file"), 0644u);
}

TEST(HeldFolder, GoesWithEverythingInItWhenDropped) {
  testing::TempDir base;
  {
    auto folder = HeldFolder::create(base.path(), "held");
    ASSERT_TRUE(folder) << folder.error().message();
    fs::create_directory(folder->path() / "inner");
    std::ofstream(folder->path() / "inner" / "file") << "x";
  }
  EXPECT_TRUE(fs::is_empty(base.path()));
}

// What stays: a folder a run holds, a link, a file, what is not the user's own, other names.
TEST(RemoveUnheldFolders, RemovesOnlyTheUsersOwnFoldersOfThePrefixThatNoRunHolds) {
  testing::TempDir base;
  testing::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "kept") << "x";
  auto held = HeldFolder::create(base.path(), "run-held");
  ASSERT_TRUE(held) << held.error().message();
  fs::create_directories(base.path() / "run-ended" / "inner");
  std::ofstream(base.path() / "run-ended" / "inner" / "file") << "x";
  fs::create_directory_symlink(elsewhere.path(), base.path() / "run-link");
  std::ofstream(base.path() / "run-file") << "x";
  fs::create_directory(base.path() / "other-ended");
  // In sorted order, to match names_in.
  std::vector<std::string> kept = {"other-ended", "run-file", "run-held", "run-link"};
  // Only root can hand a folder to user 65534. This shows that a prefixed folder owned by another
  // user is left alone.
  if (::geteuid() == 0) {
    fs::create_directory(base.path() / "run-nobodys");
    ASSERT_EQ(::chown((base.path() / "run-nobodys").c_str(), 65534, 65534), 0);
    kept.push_back("run-nobodys");
  }

  // Only run-ended is removed. run-held is held by this process, run-link is a link, run-file is a
  // file, and other-ended lacks the prefix.
  remove_unheld_folders(base.path(), "run-");
  EXPECT_EQ(names_in(base.path()), kept);
  // The link's target and its contents survive, so removal did not follow the link.
  EXPECT_TRUE(fs::exists(elsewhere.path() / "kept"));
}

// Where only this user may write: made so whatever the mask, and refused when it is not.
TEST(MakeUnsharedFolder, MakesAFolderOnlyItsOwnerWritesOrRefusesOneThatOthersMayWriteOrOwn) {
  testing::TempDir base;
  const fs::path made = base.path() / "made";
  // A 0077 umask would strip 0711 to 0700, so getting 0711 shows the mode is set explicitly.
  const mode_t old_mask = ::umask(0077);
  const Status making = make_unshared_folder(made, 0711);
  ::umask(old_mask);
  ASSERT_TRUE(making) << making.error();
  EXPECT_EQ(mode_of(made), 0711u);
  EXPECT_TRUE(make_unshared_folder(made, 0711)) << "made already";
  fs::permissions(made, fs::perms(0755));
  // An existing folder that others may read but not write is accepted, and its mode is not
  // changed.
  EXPECT_TRUE(make_unshared_folder(made, 0711)) << "others may read";
  EXPECT_EQ(mode_of(made), 0755u) << "an existing folder keeps its mode";

  const struct {
    const char* name;
    std::function<fs::path()> folder;
    // The error ends with this text, after the folder's path, which is checked separately.
    std::string error;  // after the folder's path
  } cases[] = {
      {"others may write in it",
       [&] {
         fs::create_directory(base.path() / "shared");
         // 01777 is world-writable with the sticky bit, and it must still be refused.
         fs::permissions(base.path() / "shared", fs::perms(01777));
         return base.path() / "shared";
       },
       " is another user's or others may write in it"},
      {"its group may write in it",
       [&] {
         fs::create_directory(base.path() / "group");
         // Group write alone is enough to refuse the folder.
         fs::permissions(base.path() / "group", fs::perms(0770));
         return base.path() / "group";
       },
       " is another user's or others may write in it"},
      {"a link to a folder of ours",
       [&] {
         // A symlink is refused with ENOTDIR even though it points at an acceptable folder.
         fs::create_directory_symlink(made, base.path() / "link");
         return base.path() / "link";
       },
       ": Not a directory (os error 20)"},
      {"a file",
       [&] {
         std::ofstream(base.path() / "file") << "x";
         return base.path() / "file";
       },
       ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.folder();
    const Status made_there = make_unshared_folder(folder, 0711);
    ASSERT_FALSE(made_there);
    // The error ends with the case's text and names the folder's path, as the next check confirms.
    EXPECT_THAT(made_there.error(), ::testing::EndsWith(c.error));
    EXPECT_THAT(made_there.error(), ::testing::HasSubstr(folder.string()));
  }
  // Only root can create a folder owned by user 65534, to test the other-owner refusal.
  if (::geteuid() == 0) {
    fs::create_directory(base.path() / "nobodys");
    ASSERT_EQ(::chown((base.path() / "nobodys").c_str(), 65534, 65534), 0);
    EXPECT_EQ(make_unshared_folder(base.path() / "nobodys", 0711).error(),
              "the folder " + (base.path() / "nobodys").string() + " is another user's or others may write in it");
  }
}

}  // namespace
}  // namespace tesmar::platform
