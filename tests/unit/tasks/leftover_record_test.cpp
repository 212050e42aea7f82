#include "tasks/leftover_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/look_alike_folder.h"
#include "support/scoped_test_env.h"
#include "support/test_child.h"
#include "tasks/task_folders.h"

namespace tesmar::tasks {
namespace {

namespace fs = std::filesystem;
using platform::ProcessStamp;

platform::ChildProcess start_child(std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = testing::test_child_path();
  command.args = std::move(args);
  auto child = platform::spawn_process(command);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

ProcessStamp stamp_of(const platform::ChildProcess& child) {
  const auto stamp = platform::running_process_stamp(child.id());
  if (!stamp) throw std::runtime_error("the child does not run");
  return *stamp;
}

// A process that made tasks and has ended since, as a killed application has.
ProcessStamp ended_process() {
  auto child = start_child({"sleep", "60000"});
  const ProcessStamp stamp = stamp_of(child);
  (void)child.terminate();
  (void)child.wait();
  return stamp;
}

// The same id with another start: the process that got the id later is not the one recorded.
ProcessStamp under_the_id_of(const ProcessStamp& running) {
  ProcessStamp earlier = running;
  --earlier.started;
  return earlier;
}

class LeftoverRecordTest : public ::testing::Test {
 protected:
  fs::path records() const { return data_.path() / "app.tesmar.desktop" / "unfinished-tasks"; }

  // The record a task wrote before its application went without cleaning up: `fill` adds to it,
  // and the record stays as a killed process leaves it.
  fs::path leave_record(const std::string& id, const std::optional<ProcessStamp>& maker,
                        const std::function<void(LeftoverRecord&)>& fill) {
    const fs::path file = records() / (id + ".jsonl");
    const fs::path kept = data_.path() / (id + ".kept");
    {
      LeftoverRecord record(id, maker);
      fill(record);
      fs::copy_file(file, kept);
    }
    fs::rename(kept, file);
    return file;
  }

  // As a task made it and a killed run left it.
  fs::path staging_folder() {
    const fs::path made = out_.path() / ".tesmar-0123456789abcdef";
    fs::create_directory(made);
    fs::permissions(made, fs::perms(0700));
    std::ofstream(made / "未命名.mp4.part") << "half";
    return made;
  }

  fs::path meta_folder(const std::string& name = "4242-1700000000000000000") {
    const fs::path folder = data_.path() / "app.tesmar.desktop" / "download-meta" / name;
    fs::create_directories(folder);
    std::ofstream(folder / "clip.info.json") << "{}";
    return folder;
  }

  // The folder as it is now.
  static void add_folder(LeftoverRecord& record, const fs::path& folder) {
    record.add_folder(folder, platform::folder_identity(folder).value());
  }

  testing::TempDir data_;
  testing::TempDir out_;
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
};

TEST_F(LeftoverRecordTest, ARecordIsTheUsersOnlyAndATaskThatCleanedUpLeavesNone) {
  const fs::path staging = staging_folder();
  {
    LeftoverRecord record("dl-1-1");
    add_folder(record, staging);
    ASSERT_TRUE(fs::is_regular_file(records() / "dl-1-1.jsonl"));
    EXPECT_EQ(fs::status(records()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(records().parent_path()).permissions(), fs::perms::owner_all);
  }
  EXPECT_TRUE(fs::is_empty(records()));
  EXPECT_TRUE(fs::exists(staging)) << "the record never removes anything itself";
}

// What the next start does with what a killed run left: only the records of runs that no longer
// run, only the very folders the tasks made, and only the very helper a task started.
TEST_F(LeftoverRecordTest, TheNextStartRemovesWhatARunThatEndedLeftAndNothingElse) {
  struct Case {
    const char* name;
    std::function<std::optional<ProcessStamp>()> maker;
    // Whether the recorded helper is the running one, or another process that got its id.
    bool helper_id_reused;
    // Changes the recorded staging folder before the start; gives what must still be there.
    std::function<std::vector<fs::path>(const fs::path& staging, const fs::path& outside)> change;
    bool acted_on;
  };
  const auto unchanged = [](const fs::path&, const fs::path&) { return std::vector<fs::path>{}; };
  const std::vector<Case> cases = {
      {"a run that ended", ended_process, false, unchanged, true},
      {"this run, still running", [] { return LeftoverRecord::own_stamp(); }, false, unchanged, false},
      {"a run whose id another process has now", [] { return under_the_id_of(*LeftoverRecord::own_stamp()); }, false,
       unchanged, true},
      {"a helper whose id another process has now", ended_process, true, unchanged, true},
      {"a look-alike folder at the recorded place", ended_process, false,
       [](const fs::path& staging, const fs::path&) {
         testing::replace_with_look_alike(staging);
         std::ofstream(staging / "mine.txt") << "not the task's";
         return std::vector<fs::path>{staging / "mine.txt"};
       },
       true},
      {"a link of the same name", ended_process, false,
       [](const fs::path& staging, const fs::path& outside) {
         fs::remove_all(staging);
         fs::create_directory_symlink(outside, staging);
         return std::vector<fs::path>{staging, outside / "keep.txt"};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path staging = staging_folder();
    const fs::path meta = meta_folder();
    const fs::path outside = out_.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "the user's";
    auto helper = start_child({"hold", "60000", "sleep", "60000"});
    const ProcessStamp helper_stamp = c.helper_id_reused ? under_the_id_of(stamp_of(helper)) : stamp_of(helper);
    const fs::path record = leave_record("dl-9-1", c.maker(), [&](LeftoverRecord& r) {
      add_folder(r, meta);
      add_folder(r, staging);
      r.add_helper(helper_stamp);
    });
    const auto kept = c.change(staging, outside);

    remove_leftovers_of_ended_runs(data_.path() / "app.tesmar.desktop");

    const bool helper_ended = c.acted_on && !c.helper_id_reused;
    EXPECT_EQ(fs::exists(record), !c.acted_on);
    EXPECT_EQ(fs::exists(meta), !c.acted_on);
    if (kept.empty()) {
      EXPECT_EQ(fs::exists(staging), !c.acted_on);
    }
    for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_EQ(helper.try_wait().value().has_value(), helper_ended);
    (void)helper.terminate();
    (void)helper.wait();
    fs::remove_all(records());
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
    fs::remove_all(meta);
  }
}

// A record names a folder that is the user's own but no task's (a record that came to say so):
// only folders under a name the application gives are ever removed.
TEST_F(LeftoverRecordTest, AFolderWithoutATaskFoldersNameStays) {
  const fs::path videos = out_.path() / "Videos";
  const fs::path meta_lookalike = meta_folder("notes");
  fs::create_directories(videos);
  std::ofstream(videos / "holiday.mp4") << "x";
  const fs::path record = leave_record("cz-9-2", ended_process(), [&](LeftoverRecord& r) {
    add_folder(r, videos);
    add_folder(r, meta_lookalike);
  });
  remove_leftovers_of_ended_runs(data_.path() / "app.tesmar.desktop");
  EXPECT_TRUE(fs::exists(videos / "holiday.mp4"));
  EXPECT_TRUE(fs::exists(meta_lookalike / "clip.info.json"));
  EXPECT_FALSE(fs::exists(record));
}

// A kill in the middle of a write leaves the last line unfinished; what came before still counts.
// A file that does not begin with its maker is no record of ours and stays.
TEST_F(LeftoverRecordTest, ARecordCutShortIsActedOnAndOneWithoutItsMakerIsLeftAlone) {
  const fs::path staging = staging_folder();
  const fs::path cut = leave_record("dl-9-3", ended_process(), [&](LeftoverRecord& r) { add_folder(r, staging); });
  std::ofstream(cut, std::ios::app) << R"({"folder":{"device":1,"ino)";
  const fs::path garbage = records() / "dl-9-4.jsonl";
  std::ofstream(garbage) << "not a record\n";
  remove_leftovers_of_ended_runs(data_.path() / "app.tesmar.desktop");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_TRUE(fs::exists(garbage));
}

// Records count only where nobody else could have written them: a data folder or records folder
// that another user owns or may write to, one that is a link, or a record file others may write
// or own, is left alone, helper, folders and record alike, and standard error says why once.
TEST_F(LeftoverRecordTest, RecordsOthersCouldHaveWrittenAreLeftAloneWithOneLineSayingWhy) {
  const fs::path app_dir = data_.path() / "app.tesmar.desktop";
  const struct {
    const char* name;
    void (*change)(const fs::path& app_dir, const fs::path& record);
    bool root_only;  // giving a file to another user
  } cases[] = {
      {"a data folder others may write to",
       [](const fs::path& app, const fs::path&) { fs::permissions(app, fs::perms(0777)); }, false},
      {"a records folder its group may write to",
       [](const fs::path& app, const fs::path&) { fs::permissions(app / "unfinished-tasks", fs::perms(0770)); }, false},
      {"a data folder that is a link",
       [](const fs::path& app, const fs::path&) {
         fs::rename(app, app.string() + "-real");
         fs::create_directory_symlink(app.string() + "-real", app);
       },
       false},
      {"a record others may write",
       [](const fs::path&, const fs::path& record) { fs::permissions(record, fs::perms(0666)); }, false},
      {"a records folder of another user",
       [](const fs::path& app, const fs::path&) {
         ASSERT_EQ(::chown((app / "unfinished-tasks").c_str(), 65534, 65534), 0);
       },
       true},
      {"a record of another user",
       [](const fs::path&, const fs::path& record) { ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && ::geteuid() != 0) continue;
    const fs::path staging = staging_folder();
    auto helper = start_child({"sleep", "60000"});
    const fs::path record = leave_record("dl-9-5", ended_process(), [&](LeftoverRecord& r) {
      add_folder(r, staging);
      r.add_helper(stamp_of(helper));
    });
    c.change(app_dir, record);

    ::testing::internal::CaptureStderr();
    remove_leftovers_of_ended_runs(app_dir);
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(fs::exists(staging / "未命名.mp4.part"));
    EXPECT_TRUE(fs::exists(record));
    EXPECT_FALSE(helper.try_wait().value().has_value()) << "the helper runs on";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("left alone"), std::string::npos) << said;
    (void)helper.terminate();
    (void)helper.wait();
    if (fs::is_symlink(app_dir)) {
      fs::remove(app_dir);
      fs::rename(app_dir.string() + "-real", app_dir);
    }
    fs::remove_all(app_dir);
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
  }
}

}  // namespace
}  // namespace tesmar::tasks
