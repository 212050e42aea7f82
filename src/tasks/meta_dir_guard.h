#pragma once
// Owns a download's metadata folder for the life of its task.

#include <filesystem>
#include <optional>
#include <utility>

namespace tesmar::tasks {

// Removes its folder, with everything in it, when destroyed. Errors are ignored: a folder that is
// already gone is fine, and whatever cannot be removed stays. Move-only; a moved-from guard owns
// nothing.
class TaskMetaDirGuard {
 public:
  explicit TaskMetaDirGuard(std::filesystem::path dir) : dir_(std::move(dir)) {}
  TaskMetaDirGuard(TaskMetaDirGuard&& other) noexcept : dir_(std::exchange(other.dir_, std::nullopt)) {}
  TaskMetaDirGuard& operator=(TaskMetaDirGuard&& other) noexcept;
  TaskMetaDirGuard(const TaskMetaDirGuard&) = delete;
  TaskMetaDirGuard& operator=(const TaskMetaDirGuard&) = delete;
  ~TaskMetaDirGuard() { remove(); }

 private:
  void remove() noexcept;
  std::optional<std::filesystem::path> dir_;
};

}  // namespace tesmar::tasks
