#include "downloader/ytdlp_args.h"

#include "platform/paths.h"
#include "util/text.h"

namespace tesmar::downloader {
namespace {

// yt-dlp reads the file argument of --print-to-file as an output template.
std::string as_template_literal(std::string text) {
  text::replace_all(text, "%", "%%");
  return text;
}

}  // namespace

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
  // The mode decides the file type, not the site: a video whose only format is WebM, or whose
  // address ends in ".desktop", is remuxed into MP4 without re-encoding, or the download fails.
  if (options.audio_only) {
    args.insert(args.end(), {"-x", "--audio-format", "mp3"});
  } else {
    args.insert(args.end(), {"-f", "bv*+ba/b", "--merge-output-format", "mp4", "--remux-video", "mp4"});
  }
  // yt-dlp names its finished file itself; guessing it from file times picks up older files.
  args.insert(args.end(), {"--print-to-file", "after_move:filepath",
                           as_template_literal(platform::path_to_text(final_path_report(options.meta_dir)))});
  // Everything yt-dlp writes stays in the task's own folders: it never sees, and so never reuses,
  // converts or deletes, a file of the output folder. The media file goes to its working folder.
  args.insert(args.end(),
              {"--paths", "thumbnail:" + meta_dir, "--paths", "infojson:" + meta_dir, "-o", kYtdlpOutputTemplate});
  return args;
}

std::filesystem::path final_path_report(const std::filesystem::path& meta_dir) { return meta_dir / "final-path.txt"; }

}  // namespace tesmar::downloader
