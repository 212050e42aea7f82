#pragma once
// yt-dlp's command line for one download.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesmar::downloader {

// yt-dlp's name for the file it makes in the task's staging folder, and for the info file and the
// thumbnail in the metadata folder. The file's real name comes from its title when it enters the
// output folder; this one is only what a download without any title is called. Being short, no
// name yt-dlp derives from it (fragments, ".info.json.{random}.tmp") exceeds a file system's limit.
inline constexpr const char* kYtdlpOutputTemplate = "未命名.%(ext)s";

// yt-dlp runs in the staging folder and makes its file there under kYtdlpOutputTemplate: it expands
// "~", "$NAME" and "${NAME}" in every path it is given, so the output folder's name, which the
// page chooses, never reaches it. Only paths of the application's own data folder and helpers do.
struct YtdlpOptions {
  std::filesystem::path meta_dir;
  bool audio_only = false;
  std::optional<std::filesystem::path> ffmpeg;
  bool use_browser_cookies = false;
  std::optional<std::filesystem::path> node;
};

// The arguments in order, without the final "--" and link.
std::vector<std::string> build_ytdlp_args(const YtdlpOptions& options);

// The file in the metadata folder where yt-dlp writes the path of its finished file.
std::filesystem::path final_path_report(const std::filesystem::path& meta_dir);

}  // namespace tesmar::downloader
