#pragma once
// Owns a folder that a task made for itself (a download's metadata folder, a staging folder) for
// the life of the task.

#include <filesystem>
#include <optional>
#include <utility>

#include "platform/file_system.h"

namespace tesmar::tasks {

// Removes its folder, with everything in it, when destroyed: the very folder that stood at the
// path when the guard was made, as long as it is still there, and nothing that took its name or
// found its way inside meanwhile beyond it (see platform::remove_folder). A path that held no
// folder then gives a guard that owns nothing. Errors are
// ignored: a folder that is already gone is fine, and whatever cannot be removed stays.
// Move-only; a moved-from guard owns nothing.
class TaskMetaDirGuard {
 public:
  explicit TaskMetaDirGuard(std::filesystem::path dir);
  TaskMetaDirGuard(TaskMetaDirGuard&& other) noexcept : owned_(std::exchange(other.owned_, std::nullopt)) {}
  TaskMetaDirGuard& operator=(TaskMetaDirGuard&& other) noexcept;
  TaskMetaDirGuard(const TaskMetaDirGuard&) = delete;
  TaskMetaDirGuard& operator=(const TaskMetaDirGuard&) = delete;
  ~TaskMetaDirGuard() { remove(); }

 private:
  struct Owned {
    std::filesystem::path dir;
    platform::FileIdentity identity;
  };
  void remove() noexcept;
  std::optional<Owned> owned_;
};

}  // namespace tesmar::tasks
