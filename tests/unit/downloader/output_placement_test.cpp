#include "downloader/output_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_test_env.h"
#include "tasks/task_staging.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where yt-dlp worked: in a staging folder in the output folder, from which the file is moved, or in
// one in the cache folder, from which it is copied.
enum class Staged { InTheOutputFolder, InTheCacheFolder };

class OutputPlacement : public ::testing::TestWithParam<Staged> {
 protected:
  OutputPlacement() {
    fs::create_directories(staging_);
    fs::create_directories(out_.path() / ".tesmar-1-2");
    write_file(staged_, "new video");
  }
  fs::path at(const std::string& name) const { return out_.path() / name; }
  static platform::OpenFolder opened(const fs::path& folder) { return platform::OpenFolder::open(folder).value(); }
  static tasks::TaskFolder held(std::shared_ptr<const platform::OpenFolder> parent, const fs::path& folder) {
    return tasks::TaskFolder(std::move(parent), folder, opened(folder));
  }

  // Holds the staging folders of the file `staged` for the output folder (whose own staging folder
  // must be there) until the test ends, as a task does.
  void hold(const fs::path& staged, platform::OpenFolder output, const fs::path& output_dir) {
    auto output_folder = std::make_shared<const platform::OpenFolder>(std::move(output));
    if (GetParam() == Staged::InTheOutputFolder) {
      staging_held_.emplace(held(output_folder, staged.parent_path()));
    } else {
      staging_held_.emplace(
          held(output_folder, output_dir / ".tesmar-1-2"),
          held(std::make_shared<const platform::OpenFolder>(opened(cache_.path())), staged.parent_path()));
    }
  }
  Result<std::optional<PlacedFile>> place_held(const fs::path& staged, const fs::path& output_dir,
                                               std::string_view name) {
    return place_in_output_dir(*staging_held_, staged.filename().native(), output_dir, name, unregistered_);
  }
  Result<std::optional<PlacedFile>> place(const fs::path& staged, const fs::path& output_dir, std::string_view name) {
    fs::create_directories(output_dir / ".tesmar-1-2");
    hold(staged, opened(output_dir), output_dir);
    return place_held(staged, output_dir, name);
  }
  // A staging folder beside the output folder's own.
  fs::path staging_for(const testing::TempDir& out) const {
    return GetParam() == Staged::InTheOutputFolder ? out.path() / ".tesmar-1-2" : cache_.path() / ".tesmar-3-4";
  }

  testing::TempDir out_;
  testing::TempDir cache_;
  fs::path staging_ = staging_for(out_);
  fs::path staged_ = staging_ / "未命名.mp4";
  std::optional<tasks::TaskStaging> staging_held_;
  tasks::FinishingTask unregistered_{"dl-1-1"};
};

INSTANTIATE_TEST_SUITE_P(Staged, OutputPlacement,
                         ::testing::Values(Staged::InTheOutputFolder, Staged::InTheCacheFolder), [](const auto& info) {
                           return info.param == Staged::InTheOutputFolder ? "InTheOutputFolder" : "InTheCacheFolder";
                         });

TEST_P(OutputPlacement, AFreeNameTakesTheFile) {
  const auto placed = place(staged_, out_.path(), "Clip.mp4");
  ASSERT_TRUE(placed) << placed.error();
  ASSERT_TRUE(*placed);
  EXPECT_EQ((*placed)->path, at("Clip.mp4").string());
  EXPECT_EQ((*placed)->size, 9u);
  EXPECT_EQ(content_of(at("Clip.mp4")), "new video");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("Clip.mp4"))));
  EXPECT_EQ(fs::exists(staged_), GetParam() == Staged::InTheCacheFolder) << "moved, or copied";
}

// The link downloaded before: its file is there already, and it is the answer.
TEST_P(OutputPlacement, ATakenNameWithTheSameContentIsThisDownloadAlreadyThere) {
  write_file(at("Clip.mp4"), "new video");
  const auto before = fs::last_write_time(at("Clip.mp4"));
  const auto placed = place(staged_, out_.path(), "Clip.mp4");
  ASSERT_TRUE(placed) << placed.error();
  ASSERT_TRUE(*placed);
  EXPECT_EQ((*placed)->path, at("Clip.mp4").string());
  EXPECT_EQ(fs::last_write_time(at("Clip.mp4")), before) << "the file that was there is left as it was";
  EXPECT_FALSE(fs::exists(at("Clip (2).mp4")));
}

// Another video of the same title, a folder or a link: kept, and the new file takes the next name.
TEST_P(OutputPlacement, WhatHoldsATakenNameStaysAndTheFileTakesTheNextFreeName) {
  write_file(at("Clip.mp4"), "another video of that title");
  fs::create_directory(at("Clip (2).mp4"));
  fs::create_symlink("/nowhere", at("Clip (3).mp4"));
  write_file(at("Clip (4).mp4"), "new videx");  // same size, other bytes
  const auto placed = place(staged_, out_.path(), "Clip.mp4");
  ASSERT_TRUE(placed) << placed.error();
  ASSERT_TRUE(*placed);
  EXPECT_EQ((*placed)->path, at("Clip (5).mp4").string());
  EXPECT_EQ(content_of(at("Clip (5).mp4")), "new video");
  EXPECT_EQ(content_of(at("Clip.mp4")), "another video of that title");
  EXPECT_TRUE(fs::is_directory(at("Clip (2).mp4")));
  EXPECT_TRUE(fs::is_symlink(at("Clip (3).mp4")));
  EXPECT_EQ(content_of(at("Clip (4).mp4")), "new videx");
}

// The same bytes count as the earlier download only in a regular file of the user's own that
// nobody else may change: a file others may write, or a link to the very file, could be turned
// into anything once it had been recorded as the download.
TEST_P(OutputPlacement, TheSameBytesThatOthersCouldChangeAreNoEarlierDownload) {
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
    const fs::path staging = staging_for(out);
    fs::create_directories(staging);
    const fs::path staged = staging / "未命名.mp4";
    write_file(staged, "new video");
    c.take(out.path() / "Clip.mp4", out.path() / "elsewhere.mp4");
    const auto kind = fs::symlink_status(out.path() / "Clip.mp4").type();
    const auto placed = place(staged, out.path(), "Clip.mp4");
    ASSERT_TRUE(placed) << placed.error();
    ASSERT_TRUE(*placed);
    EXPECT_EQ((*placed)->path, (out.path() / "Clip (2).mp4").string());
    EXPECT_EQ(content_of(out.path() / "Clip (2).mp4"), "new video");
    EXPECT_EQ(fs::symlink_status(out.path() / "Clip.mp4").type(), kind) << "what held the name stays";
    staging_held_.reset();
  }
}

TEST_P(OutputPlacement, WhenEveryNameIsTakenNothingMoves) {
  write_file(at("Clip.mp4"), "other");
  for (int n = 2; n <= kAlternativeNames + 1; ++n) write_file(at("Clip (" + std::to_string(n) + ").mp4"), "other");
  const auto placed = place(staged_, out_.path(), "Clip.mp4");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "无法把下载的文件放入输出目录: 同名文件过多");
  EXPECT_EQ(content_of(staged_), "new video");
}

// The output folder is the one held open: its name taken by another folder meanwhile changes
// nothing, and one that is gone altogether names the system's error.
TEST_P(OutputPlacement, TheFileGoesIntoTheHeldOutputFolderWhateverItsNameBecame) {
  platform::OpenFolder output = opened(out_.path());
  const fs::path moved = out_.path().string() + "-moved";
  fs::rename(out_.path(), moved);
  fs::create_directory(out_.path());
  const fs::path staged = GetParam() == Staged::InTheOutputFolder ? moved / ".tesmar-1-2" / "未命名.mp4" : staged_;
  hold(staged, std::move(output), moved);
  const auto placed = place_held(staged, out_.path(), "Clip.mp4");
  ASSERT_TRUE(placed) << placed.error();
  ASSERT_TRUE(*placed);
  EXPECT_EQ((*placed)->path, at("Clip.mp4").string());
  EXPECT_EQ(content_of(moved / "Clip.mp4"), "new video");
  EXPECT_FALSE(fs::exists(out_.path() / "Clip.mp4"));
  staging_held_.reset();
  fs::remove_all(moved);

  fs::create_directories(staging_);
  write_file(staged_, "new video");
  fs::create_directories(out_.path() / "gone" / ".tesmar-1-2");
  hold(staged_, opened(out_.path() / "gone"), out_.path() / "gone");
  fs::remove_all(out_.path() / "gone");
  const auto failed = place_held(staged_, out_.path() / "gone", "Clip.mp4");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "无法把下载的文件放入输出目录: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tesmar::downloader
