#include "tasks/meta_dir_guard.h"

#include <system_error>

namespace tesmar::tasks {

TaskMetaDirGuard& TaskMetaDirGuard::operator=(TaskMetaDirGuard&& other) noexcept {
  if (this != &other) {
    remove();
    dir_ = std::exchange(other.dir_, std::nullopt);
  }
  return *this;
}

void TaskMetaDirGuard::remove() noexcept {
  if (!dir_) return;
  std::error_code ignored;
  std::filesystem::remove_all(*dir_, ignored);
  dir_.reset();
}

}  // namespace tesmar::tasks
