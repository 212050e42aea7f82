#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/look_alike_folder.h"
#include "support/scoped_test_env.h"

namespace tesmar::platform {
namespace {

namespace fs = std::filesystem;

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MoveWithoutReplacing, MovesToAFreeName) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "staged") << "new";
  EXPECT_FALSE(move_without_replacing(dir.path() / "staged", dir.path() / "视频.mp4"));
  EXPECT_FALSE(fs::exists(dir.path() / "staged"));
  EXPECT_EQ(content_of(dir.path() / "视频.mp4"), "new");
}

TEST(MoveWithoutReplacing, ATakenNameKeepsWhatHoldsItAndTheFileThatWasToMove) {
  const struct {
    const char* name;
    void (*take)(const fs::path&);
  } cases[] = {
      {"a file", [](const fs::path& at) { std::ofstream(at) << "old"; }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"a link that leads nowhere", [](const fs::path& at) { fs::create_directory_symlink("/nowhere", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::ofstream(dir.path() / "staged") << "new";
    const fs::path target = dir.path() / "clip.mp4";
    c.take(target);
    const auto status_before = fs::symlink_status(target).type();

    EXPECT_EQ(move_without_replacing(dir.path() / "staged", target), std::errc::file_exists);
    EXPECT_EQ(content_of(dir.path() / "staged"), "new");
    EXPECT_EQ(fs::symlink_status(target).type(), status_before);
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(content_of(target), "old");
    }
  }
}

TEST(MoveWithoutReplacing, AMissingFileIsTheSystemsError) {
  testing::TempDir dir;
  EXPECT_EQ(move_without_replacing(dir.path() / "gone", dir.path() / "clip.mp4"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir.path() / "clip.mp4"));
}

TEST(RestrictToOwner, TakesGroupAndOthersAwayAndAddsNothing) {
  using fs::perms;
  const struct {
    perms before;
    perms after;
  } cases[] = {
      {perms(0755), perms(0700)}, {perms(0644), perms(0600)},
      {perms(0777), perms(0700)}, {perms(0400), perms(0400)},  // a read-only file stays read-only
      {perms(0600), perms(0600)},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "f";
    std::ofstream(file) << "x";
    fs::permissions(file, c.before);
    restrict_to_owner(file);
    EXPECT_EQ(fs::status(file).permissions(), c.after) << std::oct << static_cast<int>(c.before);
  }
  testing::TempDir folder;
  fs::permissions(folder.path(), perms(0755));
  restrict_to_owner(folder.path());
  EXPECT_EQ(fs::status(folder.path()).permissions(), perms(0700));
  restrict_to_owner(folder.path() / "missing");  // nothing to do, nothing thrown
}

TEST(CreatePrivateDir, TheFolderIsTheOwnersOnlyWhateverTheUmaskAndATakenNameStaysAsItIs) {
  testing::TempDir dir;
  const mode_t old_mask = ::umask(0);
  const std::error_code made = create_private_dir(dir.path() / "new");
  ::umask(old_mask);
  EXPECT_FALSE(made) << made.message();
  EXPECT_EQ(fs::status(dir.path() / "new").permissions(), fs::perms::owner_all);

  fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  EXPECT_EQ(create_private_dir(dir.path() / "link"), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir.path() / "target")) << "nothing is made through a link";
  EXPECT_EQ(create_private_dir(dir.path() / "new"), std::errc::file_exists);
}

TEST(FolderIdentity, OnlyAFolderItselfHasOneAndItNamesItsOwner) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  std::ofstream(dir.path() / "file") << "x";
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "link");
  const auto folder = folder_identity(dir.path() / "folder");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(is_users_own(*folder));
  EXPECT_EQ(folder_identity(dir.path() / "folder"), folder);
  EXPECT_FALSE(folder_identity(dir.path() / "link"));
  EXPECT_FALSE(folder_identity(dir.path() / "file"));
  EXPECT_FALSE(folder_identity(dir.path() / "missing"));
  EXPECT_NE(folder_identity(dir.path()), folder);
  FileIdentity someone_elses = *folder;
  ++someone_elses.owner;
  EXPECT_FALSE(is_users_own(someone_elses));
}

// What another program put at the folder's name, or inside it, takes nothing else with it.
TEST(RemoveFolder, RemovesTheVeryFolderAndNothingBeyondIt) {
  const struct {
    const char* name;
    // Changes the folder after its identity was taken; gives what must still be there.
    std::vector<fs::path> (*change)(const fs::path& folder, const fs::path& outside);
    bool folder_goes;
  } cases[] = {
      {"as it was",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_directory_symlink(outside, folder / "link to a folder");
         fs::create_symlink(outside / "keep.txt", folder / "link to a file");
         return std::vector<fs::path>{outside / "keep.txt", outside / "inner" / "keep.txt"};
       },
       true},
      {"a link put in its place",
       [](const fs::path& folder, const fs::path& outside) {
         fs::rename(folder, folder.parent_path() / "moved");
         fs::create_directory_symlink(outside, folder);
         return std::vector<fs::path>{folder, outside / "keep.txt", folder.parent_path() / "moved" / "made.txt"};
       },
       false},
      {"another folder put in its place",
       [](const fs::path& folder, const fs::path&) {
         testing::replace_with_look_alike(folder);
         std::ofstream(folder / "theirs.txt") << "x";
         return std::vector<fs::path>{folder / "theirs.txt"};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path folder = dir.path() / ".tesmar-0123456789abcdef";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(folder / "nested" / "deeper");
    std::ofstream(folder / "made.txt") << "x";
    std::ofstream(folder / "nested" / "deeper" / "made.txt") << "x";
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "keep.txt") << "x";
    std::ofstream(outside / "inner" / "keep.txt") << "x";
    const auto identity = folder_identity(folder);
    ASSERT_TRUE(identity);
    const auto kept = c.change(folder, outside);
    remove_folder(folder, *identity);
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), !c.folder_goes);
    for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  }
}

}  // namespace
}  // namespace tesmar::platform
