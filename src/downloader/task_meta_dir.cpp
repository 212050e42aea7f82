#include "downloader/task_meta_dir.h"

#include <chrono>
#include <system_error>

#include "config/app_config.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace tesmar::downloader {
namespace {

std::uint64_t nanoseconds_since_1970() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string fresh_meta_dir_name() {
  return std::to_string(platform::current_process_id()) + "-" + std::to_string(nanoseconds_since_1970());
}

}  // namespace

Result<std::filesystem::path> create_unique_child_dir(const std::filesystem::path& parent,
                                                      const std::function<std::string()>& next_name,
                                                      std::string_view error_prefix) {
  for (int attempt = 0; attempt < kMetaDirAttempts; ++attempt) {
    const auto candidate = parent / next_name();
    std::error_code error;
    const bool created = std::filesystem::create_directory(candidate, error);
    if (created) {
      platform::restrict_to_owner(candidate);
      return candidate;
    }
    if (error && error != std::errc::file_exists) {
      return fail(std::string(error_prefix) + platform::os_error_text(error.value()));
    }
  }
  return fail(std::string(error_prefix) + "名称冲突重试耗尽");
}

Result<std::filesystem::path> create_task_meta_dir() {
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
  return create_unique_child_dir(root, fresh_meta_dir_name);
}

Result<std::filesystem::path> create_staging_dir(const std::filesystem::path& output_dir) {
  return create_unique_child_dir(
      output_dir, [] { return ".tesmar-" + fresh_meta_dir_name(); }, "无法在输出目录中创建临时目录: ");
}

}  // namespace tesmar::downloader
