/*
 * Opens the file manager for a user-given path after trimming surrounding whitespace; a path that
 * is empty after trimming is rejected.
 */
#include "reveal/reveal.h"

#include <filesystem>
#include <system_error>

#include "platform/file_manager.h"
#include "util/text.h"

namespace tesmar::reveal {

Status reveal_path(const std::string& path, bool parent) {
  const std::string_view trimmed = text::trim(path);
  if (trimmed.empty()) return fail("路径为空");
  const std::filesystem::path target(trimmed);
  std::error_code error;
  // A failed folder check counts as not a folder, so the path is selected in its parent.
  const bool open_folder = !parent && std::filesystem::is_directory(target, error);
  const Status shown = platform::show_in_file_manager(target, !open_folder);
  if (!shown) return fail("无法打开资源管理器: " + shown.error());
  return {};
}

}  // namespace tesmar::reveal
