/*
 * Makes the folders a task works in. A fresh name is made through the parent's open descriptor,
 * then opened again by that name, and it is kept only if what opens still matches the folder just
 * made. The result is a TaskFolder that owns both the open folder and a shared handle on its
 * parent. When it is destroyed or assigned over, it empties the folder and asks the parent to
 * remove it by name and recorded identity. Both staging makers share the random name and the retry
 * loop.
 */
#include "tasks/task_folders.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "config/app_config.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "tasks/folder_hold.h"

namespace tesmar::tasks {
namespace {

// Two draws, each printed as 8 zero-padded hex digits into a 9-byte buffer, give the 16 digits of
// the name; draws 0x1a and 0xffffffff give "0000001affffffff".
std::string random_hex_digits() {
  std::random_device source;
  std::string digits;
  for (int word = 0; word < 2; ++word) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(source()));
    digits += text;
  }
  return digits;
}

std::string staging_folder_name() { return std::string(kStagingFolderPrefix) + random_hex_digits(); }

}  // namespace

TaskFolder::TaskFolder(std::shared_ptr<const platform::OpenFolder> parent, std::filesystem::path place,
                       platform::OpenFolder folder) {
  // The identity is read once, from the descriptor, so later removal compares against the folder
  // made here and not against whatever stands at the name then.
  const platform::FileIdentity identity = folder.identity();
  held_.emplace(Held{std::move(parent), std::move(place), std::move(folder), identity});
}

TaskFolder& TaskFolder::operator=(TaskFolder&& other) noexcept {
  if (this != &other) {
    // The held folder goes first, so an assigned-over TaskFolder leaves nothing behind; the
    // self-check keeps x = std::move(x) from removing the folder it keeps.
    remove();
    held_ = std::exchange(other.held_, std::nullopt);
  }
  return *this;
}

void TaskFolder::remove() noexcept {
  if (!held_) return;
  // The contents go through the folder's own descriptor first, because the parent removes only an
  // empty folder whose identity still matches; resetting held_ turns a second call, and the
  // destructor after it, into a no-op.
  held_->folder.remove_contents();
  held_->parent->remove_empty_folder(held_->place.filename().native(), held_->identity);
  held_.reset();
}

Result<TaskFolder> create_task_folder(std::shared_ptr<const platform::OpenFolder> parent,
                                      const std::filesystem::path& parent_place,
                                      const std::function<std::string()>& next_name, std::string_view error_prefix) {
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    const std::string name = next_name();
    const std::error_code error = parent->make_private_folder(name);
    // Only a taken name moves on to the next name; any other failure ends the loop at once with
    // the system's text.
    if (error == std::errc::file_exists) continue;
    if (error) return fail(std::string(error_prefix) + platform::os_error_text(error.value()));
    const std::filesystem::path place = parent_place / name;
    hold_task_folder(FolderMoment::Made, place);
    // Whoever may rename entries of the parent could have put another folder at the name by now.
    auto opened = parent->open_folder(name);
    if (!opened) return fail(std::string(error_prefix) + "新建的目录已被替换");
    if (!opened->is_as_just_made()) {
      // It may still be the folder made here, or another: it goes only while it holds nothing.
      if (platform::is_users_own(opened->identity())) parent->remove_empty_folder(name, opened->identity());
      return fail(std::string(error_prefix) + "新建的目录已被替换");
    }
    return TaskFolder(std::move(parent), place, std::move(*opened));
  }
  return fail(std::string(error_prefix) + "名称冲突重试耗尽");
}

Result<TaskFolder> create_staging_dir(const std::filesystem::path& output_dir) {
  constexpr std::string_view kError = "无法在输出目录中创建临时目录: ";
  auto output_folder = platform::OpenFolder::open(output_dir);
  // The output folder is opened once and shared, so the TaskFolder keeps it open and later moves
  // go into this same folder.
  if (!output_folder) return fail(std::string(kError) + platform::os_error_text(output_folder.error().value()));
  return create_task_folder(std::make_shared<const platform::OpenFolder>(std::move(*output_folder)), output_dir,
                            staging_folder_name, kError);
}

Result<TaskFolder> create_private_staging_dir() {
  const std::string error(kPrivateStagingError);
  const auto cache_dir = config::app_cache_dir();
  if (!cache_dir) return fail(error + cache_dir.error());
  if (auto made = platform::create_folders(*cache_dir); !made) return fail(error + made.error());
  platform::restrict_to_owner(*cache_dir);
  // The cache folder is opened through its parent by name, and the write check runs on that open
  // descriptor, so the folder checked is the folder the task folder is made in.
  const auto above = platform::OpenFolder::open(cache_dir->parent_path());
  if (!above) return fail(error + platform::os_error_text(above.error().value()));
  auto cache = above->open_folder(cache_dir->filename().native());
  if (!cache) return fail(error + platform::os_error_text(cache.error().value()));
  if (!cache->only_the_user_writes()) {
    return fail(error + platform::path_to_text(*cache_dir) + " 不是只有当前用户可以写入的目录");
  }
  return create_task_folder(std::make_shared<const platform::OpenFolder>(std::move(*cache)), *cache_dir,
                            staging_folder_name, error);
}

}  // namespace tesmar::tasks
