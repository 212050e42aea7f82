/*
 * Makes one download's metadata folder inside the local data directory. It ensures "download-meta"
 * exists, narrows it and the data directory to the owner, opens it, and passes the open folder to
 * tasks::create_task_folder together with fresh_meta_dir_name as its source of names. Each failure
 * before that hand-off becomes a Chinese message carrying the system's error text.
 */
#include "downloader/task_meta_dir.h"

#include <chrono>
#include <memory>
#include <system_error>

#include "config/app_config.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "tasks/task_folders.h"

namespace tesmar::downloader {
namespace {

std::uint64_t nanoseconds_since_1970() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives 0 rather than a negative count cast into a huge unsigned number.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string fresh_meta_dir_name() {
  // The process id separates instances that share the data directory, and the nanosecond count
  // separates calls within one process. For example, process 4120 at 1234567890 ns gives
  // "4120-1234567890".
  return std::to_string(platform::current_process_id()) + "-" + std::to_string(nanoseconds_since_1970());
}

}  // namespace

Result<tasks::TaskFolder> create_task_meta_dir() {
  auto data_dir = config::app_local_data_dir();
  if (!data_dir) return fail("无法定位本地数据目录: " + data_dir.error());
  const auto root = *data_dir / "download-meta";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail("无法创建元数据目录: " + platform::os_error_text(error.value()));
  // yt-dlp's info files can hold the user's cookies; an earlier version made these folders
  // readable by others.
  platform::restrict_to_owner(*data_dir);
  platform::restrict_to_owner(root);
  auto folder = platform::OpenFolder::open(root);
  if (!folder) return fail("无法创建元数据目录: " + platform::os_error_text(folder.error().value()));
  return tasks::create_task_folder(std::make_shared<const platform::OpenFolder>(std::move(*folder)), root,
                                   fresh_meta_dir_name);
}

}  // namespace tesmar::downloader
