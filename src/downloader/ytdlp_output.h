#pragma once
// Reading what yt-dlp prints: progress lines and the failures the user can act on.

#include <optional>
#include <string>
#include <string_view>

namespace tesmar::downloader {

struct DownloadProgress {
  double ratio = 0;             // 0 to 1
  std::optional<double> speed;  // bytes per second
  std::optional<double> eta;    // seconds
};

struct YtdlpErrorClass {
  std::string code;
  std::string hint;
};

// One "[download]" line, e.g. "[download]  45.3% of ~ 10.00MiB at  1.23MiB/s ETA 00:05".
std::optional<DownloadProgress> parse_progress_line(std::string_view line);

// The known failure named by a standard-error excerpt, first match wins.
std::optional<YtdlpErrorClass> classify_ytdlp_error(std::string_view stderr_excerpt);

// The leading run of characters that are not Unicode white space.
std::string take_until_whitespace(std::string_view text);

// The leading run of the characters 0 to 9 and ":".
std::string take_digits_and_colons(std::string_view text);

}  // namespace tesmar::downloader
