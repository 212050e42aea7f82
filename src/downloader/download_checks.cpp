/*
 * Validates a download's link and output folder before anything is started. Each is trimmed of
 * surrounding white space and comes back as text, or as the message to show.
 */
#include "downloader/download_checks.h"

#include "links/plain_link.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "util/text.h"

namespace tesmar::downloader {

Result<std::string> checked_download_link(std::string_view url) {
  const std::string_view link = text::trim(url);
  // The plain-link check decides what counts as a usable link, and its error text is passed on
  // unchanged.
  if (Status plain = links::check_plain_link(link); !plain) return fail(std::move(plain).error());
  return std::string(link);
}

Result<std::string> created_output_dir(std::string_view out_dir) {
  const std::string_view folder = text::trim(out_dir);
  if (folder.empty()) return fail("输出目录不能为空");
  // Missing parent folders are created too. On failure the platform's error text follows a fixed
  // prefix.
  if (auto created = platform::create_folders(platform::path_from_text(folder)); !created) {
    return fail("无法创建输出目录: " + std::move(created).error());
  }
  return std::string(folder);
}

}  // namespace tesmar::downloader
