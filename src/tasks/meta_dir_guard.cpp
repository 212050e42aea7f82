/*
 * Remembers a folder's path with the identity it had when the guard was made, and has
 * platform::remove_folder remove that folder when the guard is destroyed or assigned over.
 */
#include "tasks/meta_dir_guard.h"

namespace tesmar::tasks {

TaskMetaDirGuard::TaskMetaDirGuard(std::filesystem::path dir) {
  if (const auto identity = platform::folder_identity(dir)) owned_ = Owned{std::move(dir), *identity};
}

TaskMetaDirGuard& TaskMetaDirGuard::operator=(TaskMetaDirGuard&& other) noexcept {
  if (this != &other) {
    remove();
    owned_ = std::exchange(other.owned_, std::nullopt);
  }
  return *this;
}

void TaskMetaDirGuard::remove() noexcept {
  if (!owned_) return;
  platform::remove_folder(owned_->dir, owned_->identity);
  owned_.reset();
}

}  // namespace tesmar::tasks
