#include "media/file_argument.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace tesmar::media {

std::string ffmpeg_file_argument(std::string_view path_text) {
  const auto path = platform::path_from_text(path_text);
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  // Without a current folder the path stays relative; "file:" alone still keeps it a file.
  return "file:" + platform::path_to_text(error ? path : absolute);
}

}  // namespace tesmar::media
