#pragma once
// What a task may leave behind when the application ends before the task has cleaned up (killed,
// crashed, the power gone): a record in the application's data folder, written before the task
// makes anything and removed once it has cleaned up, and what the next start does with the
// records of runs that no longer run.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/file_system.h"
#include "platform/process.h"

namespace tesmar::tasks {

// The records' folder inside the application's data folder, one file per task.
inline constexpr std::string_view kTaskRecordsFolder = "unfinished-tasks";

// One task's record. Move-only; destroying it removes the record. Best effort: a record that
// cannot be written is simply missing, and the task runs all the same.
class LeftoverRecord {
 public:
  LeftoverRecord() = default;  // records nothing
  // Starts the record of the task `id` in the application's data folder, with the process that
  // makes the task: this one, unless a test names another.
  explicit LeftoverRecord(std::string_view id, const std::optional<platform::ProcessStamp>& maker = own_stamp());
  LeftoverRecord(LeftoverRecord&& other) noexcept : file_(std::exchange(other.file_, std::nullopt)) {}
  LeftoverRecord& operator=(LeftoverRecord&& other) noexcept;
  LeftoverRecord(const LeftoverRecord&) = delete;
  LeftoverRecord& operator=(const LeftoverRecord&) = delete;
  ~LeftoverRecord() { remove(); }

  // A folder the task has just made: where it stands and which folder it is (see
  // remove_leftovers_of_ended_runs).
  void add_folder(const std::filesystem::path& place, const platform::FileIdentity& identity);
  // The task's helper, once started.
  void add_helper(const platform::ProcessStamp& helper);

  static std::optional<platform::ProcessStamp> own_stamp();

 private:
  void append(const std::string& line);
  void remove() noexcept;
  std::optional<std::filesystem::path> file_;
};

// At the start of the application, for each record in the data folder whose maker no longer runs (a process that got
// the maker's id since does not count): ends the task's helper, with what it started, when that
// very helper still runs; removes each recorded folder that still has a name the application
// gives, is the user's own, is no link and is the very folder the task made at the place recorded;
// then the record. A record whose helper will not end stays for a later start; records of a
// running application, and records that cannot be read, are left alone.
// Records count only where no one else could have written them: the data folder and its
// "unfinished-tasks" must be folders of the user's own (no links) that nobody else may write to,
// and each record a file of the user's own that nobody else may write to. Otherwise they are left
// alone, and one line on standard error says why.
void remove_leftovers_of_ended_runs(const std::filesystem::path& data_dir);

}  // namespace tesmar::tasks
