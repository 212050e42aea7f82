#include "downloader/ytdlp_args.h"

#include "platform/paths.h"

namespace tesmar::downloader {

std::vector<std::string> build_ytdlp_args(const YtdlpOptions& options) {
  const std::string meta_dir = platform::path_to_text(options.meta_dir);
  std::vector<std::string> args = {
      "--newline",
      "--no-playlist",
      "--encoding",
      "utf-8",
      "--write-info-json",
      "--write-thumbnail",
      "--convert-thumbnails",
      "jpg",
      "--ignore-config",
      // Older yt-dlp copies the server's Last-Modified onto the file, which would make a
      // fresh download look older than its task and so go unfound.
      "--no-mtime",
  };
  if (options.node) {
    args.insert(args.end(), {"--js-runtimes", "node:" + platform::path_to_text(*options.node)});
  }
  if (options.use_browser_cookies) args.insert(args.end(), {"--cookies-from-browser", "chrome"});
  if (options.ffmpeg) args.insert(args.end(), {"--ffmpeg-location", platform::path_to_text(*options.ffmpeg)});
  if (options.audio_only) {
    args.insert(args.end(), {"-x", "--audio-format", "mp3"});
  } else {
    args.insert(args.end(), {"-f", "bv*+ba/b", "--merge-output-format", "mp4"});
  }
  args.insert(args.end(), {"--paths", options.output_dir, "--paths", "thumbnail:" + meta_dir, "--paths",
                           "infojson:" + meta_dir, "-o", kYtdlpOutputTemplate});
  return args;
}

}  // namespace tesmar::downloader
