#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_system.h"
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

}  // namespace
}  // namespace tesmar::platform
