#include "downloader/output_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scoped_test_env.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OutputPlacement : public ::testing::Test {
 protected:
  OutputPlacement() {
    fs::create_directories(staging_);
    write_file(staged_, "new video");
  }
  fs::path at(const std::string& name) const { return out_.path() / name; }
  static platform::OpenFolder opened(const fs::path& folder) { return platform::OpenFolder::open(folder).value(); }
  static Result<PlacedFile> place(const fs::path& staged, const fs::path& output_dir, std::string_view name) {
    return place_in_output_dir(opened(staged.parent_path()), staged.filename().native(), opened(output_dir), output_dir,
                               name);
  }

  testing::TempDir out_;
  fs::path staging_ = out_.path() / ".tesmar-1-2";
  fs::path staged_ = staging_ / "未命名.mp4";
};

TEST_F(OutputPlacement, AFreeNameTakesTheFile) {
  const auto placed = place(staged_, out_.path(), "Clip.mp4");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->path, at("Clip.mp4").string());
  EXPECT_EQ(placed->size, 9u);
  EXPECT_EQ(content_of(at("Clip.mp4")), "new video");
  EXPECT_FALSE(fs::exists(staged_));
}

// The link downloaded before: its file is there already, and it is the answer.
TEST_F(OutputPlacement, ATakenNameWithTheSameContentIsThisDownloadAlreadyThere) {
  write_file(at("Clip.mp4"), "new video");
  const auto before = fs::last_write_time(at("Clip.mp4"));
  const auto placed = place(staged_, out_.path(), "Clip.mp4");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->path, at("Clip.mp4").string());
  EXPECT_EQ(fs::last_write_time(at("Clip.mp4")), before) << "the file that was there is left as it was";
  EXPECT_FALSE(fs::exists(at("Clip (2).mp4")));
}

// Another video of the same title, a folder or a link: kept, and the new file takes the next name.
TEST_F(OutputPlacement, WhatHoldsATakenNameStaysAndTheFileTakesTheNextFreeName) {
  write_file(at("Clip.mp4"), "another video of that title");
  fs::create_directory(at("Clip (2).mp4"));
  fs::create_symlink("/nowhere", at("Clip (3).mp4"));
  write_file(at("Clip (4).mp4"), "new videx");  // same size, other bytes
  const auto placed = place(staged_, out_.path(), "Clip.mp4");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->path, at("Clip (5).mp4").string());
  EXPECT_EQ(content_of(at("Clip (5).mp4")), "new video");
  EXPECT_EQ(content_of(at("Clip.mp4")), "another video of that title");
  EXPECT_TRUE(fs::is_directory(at("Clip (2).mp4")));
  EXPECT_TRUE(fs::is_symlink(at("Clip (3).mp4")));
  EXPECT_EQ(content_of(at("Clip (4).mp4")), "new videx");
}

// The same bytes count as the earlier download only in a regular file of the user's own that
// nobody else may change: a file others may write, or a link to the very file, could be turned
// into anything once it had been recorded as the download.
TEST_F(OutputPlacement, TheSameBytesThatOthersCouldChangeAreNoEarlierDownload) {
  const struct {
    const char* name;
    void (*take)(const fs::path& at, const fs::path& elsewhere);
  } cases[] = {
      {"writable by the group",
       [](const fs::path& at, const fs::path&) {
         write_file(at, "new video");
         fs::permissions(at, fs::perms(0664));
       }},
      {"writable by others",
       [](const fs::path& at, const fs::path&) {
         write_file(at, "new video");
         fs::permissions(at, fs::perms(0646));
       }},
      {"a link to the same bytes",
       [](const fs::path& at, const fs::path& elsewhere) {
         write_file(elsewhere, "new video");
         fs::permissions(elsewhere, fs::perms(0600));
         fs::create_symlink(elsewhere, at);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir out;
    fs::create_directories(out.path() / ".tesmar-1-2");
    const fs::path staged = out.path() / ".tesmar-1-2" / "未命名.mp4";
    write_file(staged, "new video");
    c.take(out.path() / "Clip.mp4", out.path() / "elsewhere.mp4");
    const auto kind = fs::symlink_status(out.path() / "Clip.mp4").type();
    const auto placed = OutputPlacement::place(staged, out.path(), "Clip.mp4");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed->path, (out.path() / "Clip (2).mp4").string());
    EXPECT_EQ(content_of(out.path() / "Clip (2).mp4"), "new video");
    EXPECT_EQ(fs::symlink_status(out.path() / "Clip.mp4").type(), kind) << "what held the name stays";
  }
}

TEST_F(OutputPlacement, WhenEveryNameIsTakenNothingMoves) {
  write_file(at("Clip.mp4"), "other");
  for (int n = 2; n <= kAlternativeNames + 1; ++n) write_file(at("Clip (" + std::to_string(n) + ").mp4"), "other");
  const auto placed = place(staged_, out_.path(), "Clip.mp4");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "无法把下载的文件放入输出目录: 同名文件过多");
  EXPECT_EQ(content_of(staged_), "new video");
}

// The output folder is the one held open: its name taken by another folder meanwhile changes
// nothing, and one that is gone altogether names the system's error.
TEST_F(OutputPlacement, TheFileGoesIntoTheHeldOutputFolderWhateverItsNameBecame) {
  const platform::OpenFolder output = opened(out_.path());
  fs::rename(out_.path(), out_.path().string() + "-moved");
  fs::create_directory(out_.path());
  const fs::path moved = out_.path().string() + "-moved";
  const auto placed = place_in_output_dir(opened(moved / ".tesmar-1-2"), "未命名.mp4", output, out_.path(), "Clip.mp4");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->path, at("Clip.mp4").string());
  EXPECT_EQ(content_of(moved / "Clip.mp4"), "new video");
  EXPECT_TRUE(fs::is_empty(out_.path()));
  fs::remove_all(moved);

  fs::create_directories(staging_);
  write_file(staged_, "new video");
  fs::create_directory(out_.path() / "gone");
  const platform::OpenFolder gone = opened(out_.path() / "gone");
  fs::remove(out_.path() / "gone");
  const auto failed = place_in_output_dir(opened(staging_), "未命名.mp4", gone, out_.path() / "gone", "Clip.mp4");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "无法把下载的文件放入输出目录: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tesmar::downloader
