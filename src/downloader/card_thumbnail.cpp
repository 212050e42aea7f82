#include "downloader/card_thumbnail.h"

#include <string>
#include <system_error>

#include "platform/process.h"
#include "tasks/task_registry.h"

namespace tesmar::downloader {
namespace {

// "file:" keeps any name a local file; FFmpeg would read "concat:…" or "-…" as something else.
std::string file_argument(const std::filesystem::path& path) { return "file:" + path.string(); }

std::string scale_filter() {
  const std::string width = std::to_string(kCardThumbnailWidth), height = std::to_string(kCardThumbnailHeight);
  return "scale=w='min(" + width + ",iw)':h='min(" + height +
         ",ih)':force_original_aspect_ratio=decrease,format=yuvj420p";
}

}  // namespace

std::optional<std::filesystem::path> make_card_thumbnail(const std::filesystem::path& ffmpeg,
                                                         const std::filesystem::path& thumbnail,
                                                         const std::filesystem::path& card) {
  platform::ProcessCommand command;
  command.program = ffmpeg;
  // image2pipe tells the image's kind from its bytes and reads no "%d" in the name as a sequence.
  command.args = {"-nostdin",  "-hide_banner",
                  "-loglevel", "error",
                  "-f",        "image2pipe",
                  "-i",        file_argument(thumbnail),
                  "-frames:v", "1",
                  "-vf",       scale_filter(),
                  "-c:v",      "mjpeg",
                  "-q:v",      "4",
                  "-f",        "image2",
                  "-update",   "1",
                  "-y",        file_argument(card)};
  const auto output = tasks::run_helper_to_end(std::move(command), kCardThumbnailTimeLimit);
  std::error_code error;
  if (!output || output->timed_out || output->exit_code != 0 || !std::filesystem::is_regular_file(card, error)) {
    return std::nullopt;
  }
  return card;
}

}  // namespace tesmar::downloader
