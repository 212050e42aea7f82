#include "tasks/task_folders.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "platform/file_system.h"
#include "platform/os_error.h"

namespace tesmar::tasks {
namespace {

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

}  // namespace

Result<std::filesystem::path> create_unique_child_dir(const std::filesystem::path& parent,
                                                      const std::function<std::string()>& next_name,
                                                      std::string_view error_prefix) {
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    const auto candidate = parent / next_name();
    const std::error_code error = platform::create_private_dir(candidate);
    if (!error) return candidate;
    if (error != std::errc::file_exists) {
      return fail(std::string(error_prefix) + platform::os_error_text(error.value()));
    }
  }
  return fail(std::string(error_prefix) + "名称冲突重试耗尽");
}

Result<std::filesystem::path> create_staging_dir(const std::filesystem::path& output_dir) {
  return create_unique_child_dir(
      output_dir, [] { return std::string(kStagingFolderPrefix) + random_hex_digits(); },
      "无法在输出目录中创建临时目录: ");
}

}  // namespace tesmar::tasks
