#pragma once
// The folders a task makes for itself: each new, empty and its owner's only from the moment it
// exists, under a name that is taken by nothing else, and held open for the life of the task, so
// that whoever may rename things beside it can change nothing of what the task does in it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "util/result.h"

namespace tesmar::tasks {

inline constexpr int kFolderAttempts = 8;

// How the name of every staging folder begins.
inline constexpr std::string_view kStagingFolderPrefix = ".tesmar-";

inline constexpr std::string_view kPrivateStagingError = "无法在缓存目录中创建临时目录: ";

// A folder a task made inside another one (a staging folder in the output folder, a download's
// metadata folder in "download-meta"). Destroying it removes what it holds through the folder
// itself, then the folder, while its name in the folder it was made in still names it; what took
// that name, or the folder itself under another name, stays. Move-only; a moved-from one holds
// nothing.
class TaskFolder {
 public:
  TaskFolder(std::shared_ptr<const platform::OpenFolder> parent, std::filesystem::path place,
             platform::OpenFolder folder);
  TaskFolder(TaskFolder&& other) noexcept : held_(std::exchange(other.held_, std::nullopt)) {}
  TaskFolder& operator=(TaskFolder&& other) noexcept;
  TaskFolder(const TaskFolder&) = delete;
  TaskFolder& operator=(const TaskFolder&) = delete;
  ~TaskFolder() { remove(); }

  // The folder and the one it was made in, for everything done in them.
  const platform::OpenFolder& folder() const { return held_->folder; }
  const platform::OpenFolder& parent() const { return *held_->parent; }
  // Where it was made, for records and messages: the folder goes by its descriptor, not by this.
  const std::filesystem::path& place() const { return held_->place; }
  platform::FileIdentity identity() const { return held_->identity; }

  // Removes it now.
  void remove() noexcept;

 private:
  struct Held {
    std::shared_ptr<const platform::OpenFolder> parent;
    std::filesystem::path place;
    platform::OpenFolder folder;
    platform::FileIdentity identity;
  };
  std::optional<Held> held_;
};

// Makes a task folder in `parent`, which stands at `parent_place`, under the names given by
// `next_name`: up to 8 names are tried while the name is taken. The folder is taken only when
// what is opened at its name can be that new folder (OpenFolder::is_as_just_made); otherwise the
// answer is "{prefix}新建的目录已被替换", and what stands at the name (another folder put there
// meanwhile) goes only while it is an empty folder of the user's own. Errors begin with
// `error_prefix`; "{prefix}名称冲突重试耗尽" when every name was taken.
Result<TaskFolder> create_task_folder(std::shared_ptr<const platform::OpenFolder> parent,
                                      const std::filesystem::path& parent_place,
                                      const std::function<std::string()>& next_name,
                                      std::string_view error_prefix = "无法创建任务元数据目录: ");

// A hidden folder ".tesmar-{16 random hex digits}" inside the output folder, where a helper makes
// its file before the file takes its place beside it. Nobody can foresee the name. The output
// folder is looked up here once and held open with it: whatever happens to its name later, the
// finished file goes into the folder the staging folder was made in.
// Error: "无法在输出目录中创建临时目录: {text}".
Result<TaskFolder> create_staging_dir(const std::filesystem::path& output_dir);

// A hidden folder ".tesmar-{16 random hex digits}" in the application's cache folder, for a helper
// that must not work where other users can reach. The cache folder is made when it is missing, and
// must be a folder of the user's own (no link) that nobody else may write in.
// Errors: "无法在缓存目录中创建临时目录: {text}", where the text may be "{folder} 不是只有当前用户可以写入的目录".
Result<TaskFolder> create_private_staging_dir();

}  // namespace tesmar::tasks
