/*
 * Checks the file helpers built on OpenFolder, a folder held open by descriptor. Covered are
 * moving a file to a free name in another open folder, making private folders, creating files that
 * go away unless kept, copying into them, and removing files or a whole folder by identity.
 * Path-based helpers for modes, folder creation and identity are checked too. The common rules: a
 * taken name is never replaced, a link is never followed or opened as a folder, and renaming a
 * folder after it is opened does not change where the work lands.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/look_alike_folder.h"
#include "support/scoped_test_env.h"

namespace tesmar::platform {
namespace {

namespace fs = std::filesystem;

// Binary read; a missing file gives an empty string.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Unwraps OpenFolder::open or throws its message, so a failed setup stops the test at once.
OpenFolder opened(const fs::path& path) {
  auto folder = OpenFolder::open(path);
  if (!folder) throw std::runtime_error(folder.error().message());
  return std::move(*folder);
}

// The folders are held open: renaming them meanwhile changes nothing of where the file goes.
TEST(MoveWithoutReplacing, MovesToAFreeNameOfTheOpenFolder) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "staging");
  fs::create_directories(dir.path() / "out");
  std::ofstream(dir.path() / "staging" / "staged") << "new";
  const OpenFolder staging = opened(dir.path() / "staging");
  const OpenFolder out = opened(dir.path() / "out");
  // The open descriptor still refers to the folder now named "moved", while a new empty "out"
  // stands at the old path; the file must land in "moved".
  fs::rename(dir.path() / "out", dir.path() / "moved");
  fs::create_directory(dir.path() / "out");
  // An empty error code means success; the UTF-8 target name must pass through unchanged.
  EXPECT_FALSE(staging.move_without_replacing("staged", out, "视频.mp4"));
  EXPECT_FALSE(fs::exists(dir.path() / "staging" / "staged"));
  EXPECT_EQ(content_of(dir.path() / "moved" / "视频.mp4"), "new");
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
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
  // For each kind of occupant, a dangling link included, the move fails with file_exists. The
  // staged file stays put, and the occupant keeps its type and content.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::ofstream(dir.path() / "staged") << "new";
    const fs::path target = dir.path() / "clip.mp4";
    c.take(target);
    // symlink_status sees a link as a link, so a dangling one still has a type to compare.
    const auto status_before = fs::symlink_status(target).type();
    const OpenFolder folder = opened(dir.path());

    EXPECT_EQ(folder.move_without_replacing("staged", folder, "clip.mp4"), std::errc::file_exists);
    EXPECT_EQ(content_of(dir.path() / "staged"), "new");
    EXPECT_EQ(fs::symlink_status(target).type(), status_before);
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(content_of(target), "old");
    }
  }
}

TEST(MoveWithoutReplacing, AMissingFileIsTheSystemsError) {
  testing::TempDir dir;
  const OpenFolder folder = opened(dir.path());
  // ENOENT from the system is passed through, and nothing appears at the target name.
  EXPECT_EQ(folder.move_without_replacing("gone", folder, "clip.mp4"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir.path() / "clip.mp4"));
}

TEST(RestrictToOwner, TakesGroupAndOthersAwayAndAddsNothing) {
  using fs::perms;
  // Group and others' bits are cleared and the owner's bits kept as they were: 0755 gives 0700 and
  // 0644 gives 0600. No bit the owner lacked is added.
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
    // Prints the starting mode in octal when a case fails.
    EXPECT_EQ(fs::status(file).permissions(), c.after) << std::oct << static_cast<int>(c.before);
  }
  testing::TempDir folder;
  fs::permissions(folder.path(), perms(0755));
  restrict_to_owner(folder.path());
  EXPECT_EQ(fs::status(folder.path()).permissions(), perms(0700));
  restrict_to_owner(folder.path() / "missing");  // nothing to do, nothing thrown
}

TEST(MakePrivateFolder, TheFolderIsTheOwnersOnlyWhateverTheUmaskAndATakenNameStaysAsItIs) {
  testing::TempDir dir;
  const OpenFolder folder = opened(dir.path());
  // Under umask 0, the folder must still come out 0700, so the mode does not rest on the umask.
  // The umask is restored at once so later tests are unaffected.
  const mode_t old_mask = ::umask(0);
  const std::error_code made = folder.make_private_folder("new");
  ::umask(old_mask);
  EXPECT_FALSE(made) << made.message();
  EXPECT_EQ(fs::status(dir.path() / "new").permissions(), fs::perms::owner_all);

  // The link leads to a missing folder, which must not be created through it.
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  EXPECT_EQ(folder.make_private_folder("link"), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir.path() / "target")) << "nothing is made through a link";
  // A second call on an existing folder also fails rather than reusing it.
  EXPECT_EQ(folder.make_private_folder("new"), std::errc::file_exists);
}

// What stands at a name may have been put there by someone else: only a folder as it can have
// been just made is taken for one, and a link is never opened as a folder. This file system keeps
// modes, so a folder open to others is not one; finding that out leaves its mode as it was.
TEST(OpenFolder, OnlyAFolderAsJustMadeOfTheUsersOwnIsOneAndALinkIsNoFolder) {
  // The group's set-ID bit (02700) still counts as just made. Group or others' access (0755,
  // 02770) does not, and neither does any content, even at 0700.
  const struct {
    const char* name;
    fs::perms mode;
    bool holds_something;
    bool as_just_made;
  } cases[] = {
      {"just made", fs::perms(0700), false, true},
      {"with the group's set-ID bit of a share", fs::perms(02700), false, true},
      {"open to others", fs::perms(0755), false, false},
      {"open to a share's group", fs::perms(02770), false, false},
      {"holding something", fs::perms(0700), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path at = dir.path() / "f";
    fs::create_directory(at);
    if (c.holds_something) std::ofstream(at / "holiday.mp4") << "x";
    fs::permissions(at, c.mode);
    const auto folder = opened(dir.path()).open_folder("f");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->is_as_just_made(), c.as_just_made);
    // Checking the mode must leave it unchanged.
    EXPECT_EQ(fs::status(at).permissions(), c.mode);
    // The open folder's identity equals the path-based folder_identity, and its path() leads back
    // to the same folder.
    EXPECT_EQ(folder->identity(), folder_identity(at));
    EXPECT_TRUE(fs::equivalent(folder->path(), at));
  }
  testing::TempDir dir;
  fs::create_directory(dir.path() / "f");
  fs::create_directory_symlink(dir.path() / "f", dir.path() / "link");
  const auto through_link = opened(dir.path()).open_folder("link");
  ASSERT_FALSE(through_link);
  // A link is refused with not_a_directory rather than followed.
  EXPECT_EQ(through_link.error(), std::errc::not_a_directory);
}

// A file of the name is made and removed; what already holds the name stays as it is.
TEST(TryFileName, AFreeNameLeavesNothingAndATakenOrImpossibleOneIsTheSystemsError) {
  const struct {
    const char* name;
    std::string file_name;
    int error;
  } cases[] = {
      {"a free name", "clip-tesmar-av1-720p.mp4", 0},
      {"a taken name", "taken.mp4", EEXIST},
      {"a name longer than the file system holds", std::string(300, 'n'), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::ofstream(dir.path() / "taken.mp4") << "old";
    EXPECT_EQ(opened(dir.path()).try_file_name(c.file_name).value(), c.error);
    EXPECT_EQ(content_of(dir.path() / "taken.mp4"), "old");
    // Only taken.mp4 remains, so the trial file is removed on success and nothing is left behind
    // on failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A name the file system cannot hold is told as such, with the name; other errors are the
// system's.
TEST(CreateFolders, MakesEveryMissingFolderAndNamesTheOneTheFileSystemCannotHold) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  const std::string too_long(300, 'n');
  const struct {
    const char* name;
    fs::path path;
    std::string error;
  } cases[] = {
      {"new nested folders", dir.path() / "a" / "视频" / "c", ""},
      {"an existing folder", dir.path() / "a", ""},
      {"with a trailing separator", dir.path() / "d" / "", ""},
      {"below a file", dir.path() / "file" / "sub", "Not a directory (os error 20)"},
      {"a name too long", dir.path() / "b" / too_long / "c", "文件系统不支持这个名称: " + too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status made = create_folders(c.path);
    EXPECT_EQ(made ? "" : made.error(), c.error);
    if (c.error.empty()) {
      EXPECT_TRUE(fs::is_directory(c.path));
    }
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "b")) << "the folders before the refused name stay made";
  // EINVAL is reported as a name the file system cannot hold, just like a name too long.
  EXPECT_EQ(name_error_text(std::make_error_code(std::errc::invalid_argument), "a:b"), "文件系统不支持这个名称: a:b");
  EXPECT_EQ(name_error_text(std::make_error_code(std::errc::permission_denied), "a"),
            "Permission denied (os error 13)");
}

TEST(FolderIdentity, OnlyAFolderItselfHasOneAndItNamesItsOwner) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  std::ofstream(dir.path() / "file") << "x";
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "link");
  // folder_identity refuses a link to a folder, a file and a missing path. The same folder gives
  // an equal identity, and its parent a different one.
  const auto folder = folder_identity(dir.path() / "folder");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(is_users_own(*folder));
  EXPECT_EQ(folder_identity(dir.path() / "folder"), folder);
  EXPECT_FALSE(folder_identity(dir.path() / "link"));
  EXPECT_FALSE(folder_identity(dir.path() / "file"));
  EXPECT_FALSE(folder_identity(dir.path() / "missing"));
  EXPECT_NE(folder_identity(dir.path()), folder);
  FileIdentity someone_elses = *folder;
  // Changing only the owner field makes is_users_own false, so ownership is judged by that field.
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
         // The links inside lead outside; removal must take the links and leave what they point
         // to.
         fs::create_directory_symlink(outside, folder / "link to a folder");
         fs::create_symlink(outside / "keep.txt", folder / "link to a file");
         return std::vector<fs::path>{outside / "keep.txt", outside / "inner" / "keep.txt"};
       },
       true},
      {"a link put in its place",
       [](const fs::path& folder, const fs::path& outside) {
         // The real folder moves aside and a link takes its name. The link, its target and the
         // moved folder's content must all survive.
         fs::rename(folder, folder.parent_path() / "moved");
         fs::create_directory_symlink(outside, folder);
         return std::vector<fs::path>{folder, outside / "keep.txt", folder.parent_path() / "moved" / "made.txt"};
       },
       false},
      {"another folder put in its place",
       [](const fs::path& folder, const fs::path&) {
         // Another folder stands at the name, with a file of its own; neither may be removed.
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
    // The identity is taken before the change, so remove_folder has something to compare what it
    // finds against.
    const auto identity = folder_identity(folder);
    ASSERT_TRUE(identity);
    const auto kept = c.change(folder, outside);
    remove_folder(folder, *identity);
    // symlink_status is used so that a link standing at the name counts as existing.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), !c.folder_goes);
    for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  }
}

// A file of some blocks' size, each block's bytes its own.
std::string blocks_of_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The pattern varies within each 4096-byte block and shifts by one from block to block, so a
  // block at the wrong offset does not match. For example, byte 4096 is (28672 + 1) & 0xff = 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return bytes;
}

// The copy is a new file at a free name, written through its descriptor block by block with a look at
// whether to stop after each block, and kept where it is.
TEST(CreatedFile, TakesAFreeNameAndHoldsTheWholeCopyOnceKept) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "from");
  fs::create_directories(dir.path() / "to");
  // 2.5 MiB. The stopped-copy test bounds one block at 1 MiB, so this is at least three blocks.
  const std::string bytes = blocks_of_bytes((std::size_t{5} << 20) / 2);
  std::ofstream(dir.path() / "from" / "clip.mp4", std::ios::binary) << bytes;
  const OpenFolder from = opened(dir.path() / "from");
  const OpenFolder to = opened(dir.path() / "to");
  auto made = to.create_file("视频.mp4");
  ASSERT_TRUE(made) << made.error().message();
  int looks = 0;
  // The stop check runs after each block; returning false lets the copy go on. An empty error
  // means the whole file was copied.
  EXPECT_FALSE(made->copy_from(from, "clip.mp4", [&] {
    ++looks;
    return false;
  }));
  EXPECT_GE(looks, 3) << "after each of its blocks";
  EXPECT_FALSE(made->flush());
  EXPECT_EQ(made->size(), bytes.size());
  // Only keep leaves the file in place; a file dropped without keep is removed, as the test below
  // shows.
  EXPECT_FALSE(made->keep());
  EXPECT_EQ(content_of(dir.path() / "to" / "视频.mp4"), bytes);
  EXPECT_EQ(content_of(dir.path() / "from" / "clip.mp4"), bytes);
}

TEST(CreatedFile, ATakenNameKeepsWhatHoldsItAndALinkThereIsNotFollowed) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "target.txt") << "kept";
  const struct {
    const char* name;
    void (*take)(const fs::path& at, const fs::path& target);
  } cases[] = {
      {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "old"; }},
      {"a link to a file", [](const fs::path& at, const fs::path& target) { fs::create_symlink(target, at); }},
      {"a link that leads nowhere",
       [](const fs::path& at, const fs::path& target) { fs::create_symlink(target.parent_path() / "none", at); }},
  };
  const OpenFolder folder = opened(dir.path());
  // Each occupant of clip.mp4 makes create_file fail with file_exists. A link there is not
  // followed to write target.txt, nor to create "none" at its dangling target.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = dir.path() / "clip.mp4";
    c.take(at, dir.path() / "target.txt");
    const auto made = folder.create_file("clip.mp4");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), std::errc::file_exists);
    EXPECT_EQ(content_of(dir.path() / "target.txt"), "kept");
    EXPECT_FALSE(fs::exists(dir.path() / "none"));
    // Clears the name so the next case starts with it free.
    fs::remove(at);
  }
}

// Stopped, or dropped before it is kept, the new file goes; what took its name meanwhile stays.
TEST(CreatedFile, AStoppedCopyGoesAgainButNotWhatTookItsName) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "clip.mp4", std::ios::binary) << blocks_of_bytes((std::size_t{3} << 20) / 2);
  const OpenFolder folder = opened(dir.path());
  {
    auto made = folder.create_file("copy.mp4");
    ASSERT_TRUE(made);
    // A stop check that always says stop ends the copy after the first block with
    // operation_canceled.
    EXPECT_EQ(made->copy_from(folder, "clip.mp4", [] { return true; }), std::errc::operation_canceled);
    EXPECT_GT(made->size(), 0u);
    EXPECT_LE(made->size(), std::uint64_t{1} << 20) << "one block, then the look";
    made->discard();
    EXPECT_FALSE(fs::exists(dir.path() / "copy.mp4"));
  }
  {
    auto made = folder.create_file("copy.mp4");
    ASSERT_TRUE(made);
    // The made file is renamed away and another file takes its name. Dropping it unkept must
    // remove neither that file nor moved.mp4.
    fs::rename(dir.path() / "copy.mp4", dir.path() / "moved.mp4");
    std::ofstream(dir.path() / "copy.mp4") << "another file";
  }
  EXPECT_EQ(content_of(dir.path() / "copy.mp4"), "another file");
  EXPECT_TRUE(fs::exists(dir.path() / "moved.mp4"));
}

TEST(CreatedFile, OnlyARegularFileIsCopiedAndALinkToOneIsNot) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "clip.mp4") << "video";
  fs::create_symlink(dir.path() / "clip.mp4", dir.path() / "link.mp4");
  fs::create_directory(dir.path() / "folder.mp4");
  const OpenFolder folder = opened(dir.path());
  // A link to a regular file, a folder and a missing name each make copy_from fail; a null stop
  // check is accepted.
  for (const char* source : {"link.mp4", "folder.mp4", "missing.mp4"}) {
    SCOPED_TRACE(source);
    auto made = folder.create_file("copy.mp4");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->copy_from(folder, source, nullptr));
    made->discard();
  }
  // Each discard removed its own file, so the name is free again.
  EXPECT_FALSE(fs::exists(dir.path() / "copy.mp4"));
}

// A link goes itself, never what it leads to; a folder is no file to remove.
TEST(RemoveFile, RemovesAFileOrALinkItselfAndNoFolder) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "target.txt") << "kept";
  std::ofstream(dir.path() / "old.mp4") << "old";
  fs::create_symlink(dir.path() / "target.txt", dir.path() / "link.mp4");
  fs::create_directory(dir.path() / "folder.mp4");
  const OpenFolder folder = opened(dir.path());
  EXPECT_FALSE(folder.remove_file("old.mp4"));
  EXPECT_FALSE(folder.remove_file("link.mp4"));
  // A folder is refused with an error and left in place.
  EXPECT_TRUE(folder.remove_file("folder.mp4"));
  EXPECT_EQ(folder.remove_file("missing.mp4"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir.path() / "old.mp4"));
  // is_symlink being false shows the link itself is gone, while its target keeps its content.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link.mp4"));
  EXPECT_EQ(content_of(dir.path() / "target.txt"), "kept");
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.mp4"));
}

TEST(OpenFolder, OnlyTheUserWritesInAFolderOfTheirsThatGroupAndOthersMayNotWrite) {
  testing::TempDir dir;
  const struct {
    fs::perms mode;
    bool only_the_user;
  } cases[] = {{fs::perms(0700), true}, {fs::perms(0755), true}, {fs::perms(0770), false}, {fs::perms(0703), false}};
  for (const auto& c : cases) {
    // The same temporary folder is reused, with each case setting its mode first.
    fs::permissions(dir.path(), c.mode);
    EXPECT_EQ(opened(dir.path()).only_the_user_writes(), c.only_the_user) << static_cast<int>(c.mode);
  }
}

}  // namespace
}  // namespace tesmar::platform
