#pragma once
// Where a task's helper makes its files, and how they reach the output folder. The helper works in
// a staging folder made in the output folder, unless other users could reach that folder and write
// in it (a drive without Unix modes that everybody may enter): whatever the helper wrote there by
// name would follow the links they put at that name. It then works in a private staging folder in
// the user's cache folder, and the application itself copies each finished file into the output
// folder through the folder's descriptor, never through a link.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_system.h"
#include "tasks/leftover_record.h"
#include "tasks/task_folders.h"
#include "tasks/task_registry.h"
#include "util/result.h"

namespace tesmar::tasks {

// Move-only. Dropping it removes both folders with whatever they still hold.
class TaskStaging {
 public:
  // The helper works in the staging folder in the output folder.
  explicit TaskStaging(TaskFolder in_output_folder) : in_output_(std::move(in_output_folder)) {}
  // The helper works in `private_folder`; the one in the output folder stays for the names the
  // application tries there itself.
  TaskStaging(TaskFolder in_output_folder, TaskFolder private_folder)
      : in_output_(std::move(in_output_folder)),
        private_(std::move(private_folder)),
        private_parent_(private_->place().parent_path()) {}

  // The folder the helper works in.
  const TaskFolder& work_folder() const { return private_ ? *private_ : in_output_; }
  // The staging folder in the output folder.
  const TaskFolder& in_output_folder() const { return in_output_; }
  const platform::OpenFolder& output_folder() const { return in_output_.parent(); }
  // Where the private folder was made (the cache folder), also once it is gone; nothing when the
  // helper works in the output folder.
  const std::optional<std::filesystem::path>& private_parent() const { return private_parent_; }

  // Gives the finished file `name` of the work folder the name `to_name` in the output folder
  // unless that name is taken: then nothing changes and the answer is std::errc::file_exists. A file
  // made on the drive is moved at once; one made in the cache folder is copied into a new file that
  // takes the name only while nothing holds it, never through a link, and is flushed. The copy
  // stops when the task is cancelled: the new file goes again, and the answer is
  // std::errc::operation_canceled. Once the file is in place the task has settled.
  std::error_code place(const std::string& name, const std::string& to_name, FinishingTask& task) const;
  // The same, replacing what holds `to_name`: a file or a link there goes itself (nothing behind a
  // link is written); a folder there is an error. Where the copy finds the name taken again
  // meanwhile, the answer is std::errc::file_exists.
  std::error_code place_replacing(const std::string& name, const std::string& to_name, FinishingTask& task) const;

  // Removes both folders now.
  void remove() noexcept;

 private:
  std::error_code copy(const std::string& name, const std::string& to_name, FinishingTask& task) const;

  TaskFolder in_output_;
  std::optional<TaskFolder> private_;
  std::optional<std::filesystem::path> private_parent_;
};

// Makes the staging folder in `output_dir` and, where other users could reach it and write in it,
// a private one in the cache folder (create_private_staging_dir), and records each in `leftovers`.
// Errors: those of create_staging_dir and of create_private_staging_dir.
Result<TaskStaging> create_task_staging(const std::filesystem::path& output_dir, LeftoverRecord& leftovers);

// How many names "{stem} (2).{ext}" to "{stem} (N).{ext}" are tried after a file's own name.
inline constexpr int kNumberedNames = 99;

// "{stem} ({number}).{ext}" of "{stem}.{ext}": the `number`th name of a file whose name is taken.
std::string numbered_name(std::string_view file_name, int number);

// The hint for a helper that failed for want of room in the private staging folder, naming the
// cache folder: "无法在缓存目录中写入文件: {folder} 的空间不足". Nothing when the helper worked in the
// output folder or its words tell of another failure. The folders may be gone by now.
std::optional<std::string> no_room_in_private_folder(const TaskStaging& staging, std::string_view helper_words);

}  // namespace tesmar::tasks
