#pragma once
// yt-dlp's command line for one download.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesmar::downloader {

// yt-dlp's name for the downloaded file inside the output folder.
inline constexpr const char* kYtdlpOutputTemplate = "%(title).80s.%(ext)s";

struct YtdlpOptions {
  std::string output_dir;  // trimmed
  std::filesystem::path meta_dir;
  bool audio_only = false;
  std::optional<std::filesystem::path> ffmpeg;
  bool use_browser_cookies = false;
  std::optional<std::filesystem::path> node;
};

// The arguments in order, without the final "--" and link.
std::vector<std::string> build_ytdlp_args(const YtdlpOptions& options);

}  // namespace tesmar::downloader
