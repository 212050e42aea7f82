/*
 * Pins the argument list build_ytdlp_args produces from YtdlpOptions. The order is a fixed leading
 * block, then the optional runtime, cookie and ffmpeg pairs in that order, then either the audio
 * or the video format block. Last comes a fixed trailing block built from the metadata folder.
 * Further tests check that non-UTF-8 paths come out with U+FFFD in place of their bad bytes, and
 * that the final-path report name is escaped for yt-dlp's output templates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "downloader/ytdlp_args.h"

namespace tesmar::downloader {
namespace {

using Args = std::vector<std::string>;

// Concatenates the parts in order. An empty part adds nothing, which is how an option that is off
// drops out of the expected list.
Args join(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Args kLeading = {"--newline",         "--no-playlist",     "--encoding",           "utf-8",
                       "--write-info-json", "--write-thumbnail", "--convert-thumbnails", "jpg",
                       "--ignore-config",   "--no-mtime"};
// The trailing block for meta_dir "/meta/1-2": the final-path report and both --paths targets sit
// under that folder, and the output name is fixed whatever the options.
const Args kTrailing = {"--print-to-file",
                        "after_move:filepath",
                        "/meta/1-2/final-path.txt",
                        "--paths",
                        "thumbnail:/meta/1-2",
                        "--paths",
                        "infojson:/meta/1-2",
                        "-o",
                        "未命名.%(ext)s"};
const Args kNode = {"--js-runtimes", "node:/bin/node-x"};
const Args kCookies = {"--cookies-from-browser", "chrome"};
const Args kFfmpeg = {"--ffmpeg-location", "/bin/ffmpeg-x"};
const Args kAudio = {"-x", "--audio-format", "mp3"};
const Args kVideo = {"-f", "bv*+ba/b", "--merge-output-format", "mp4", "--remux-video", "mp4"};

TEST(YtdlpArgs, EveryOptionCombinationKeepsTheFixedOrder) {
  // Each of the four low bits of mask switches one option, so the 16 values cover every
  // combination exactly once.
  for (int mask = 0; mask < 16; ++mask) {
    const bool audio = mask & 1, cookies = mask & 2, ffmpeg = mask & 4, node = mask & 8;
    YtdlpOptions options;
    options.meta_dir = "/meta/1-2";
    options.audio_only = audio;
    options.use_browser_cookies = cookies;
    if (ffmpeg) options.ffmpeg = "/bin/ffmpeg-x";
    if (node) options.node = "/bin/node-x";

    const Args expected = join({kLeading, node ? kNode : Args{}, cookies ? kCookies : Args{}, ffmpeg ? kFfmpeg : Args{},
                                audio ? kAudio : kVideo, kTrailing});
    EXPECT_EQ(build_ytdlp_args(options), expected)
        << "audio=" << audio << " cookies=" << cookies << " ffmpeg=" << ffmpeg << " node=" << node;
  }
}

TEST(YtdlpArgs, PathsBecomeTextWithReplacementCharacters) {
  YtdlpOptions options;
  options.meta_dir = "/meta/a\xFF";
  options.ffmpeg = "/bin/ff\xFE";
  const Args args = build_ytdlp_args(options);
  const Args expected_tail = {"--paths", "thumbnail:/meta/a\uFFFD", "--paths", "infojson:/meta/a\uFFFD",
                              "-o",      "未命名.%(ext)s"};
  // The last six arguments are the two --paths pairs and the -o pair, all built from the replaced
  // text.
  EXPECT_EQ(Args(args.end() - 6, args.end()), expected_tail);
  EXPECT_NE(std::find(args.begin(), args.end(), "/bin/ff\uFFFD"), args.end());
}

// yt-dlp reads the report's name as an output template: a "%" of the data folder must stay one.
TEST(YtdlpArgs, TheFinalPathReportIsNamedAsATemplateLiteral) {
  YtdlpOptions options;
  options.meta_dir = "/data 100%/meta/%(title)s";
  const Args args = build_ytdlp_args(options);
  const auto report = std::find(args.begin(), args.end(), "--print-to-file");
  ASSERT_NE(report, args.end());
  // Every % of the folder is doubled in the argument, while final_path_report returns the plain
  // path the report will have on disk.
  EXPECT_EQ(*(report + 2), "/data 100%%/meta/%%(title)s/final-path.txt");
  EXPECT_EQ(final_path_report(options.meta_dir), "/data 100%/meta/%(title)s/final-path.txt");
}

}  // namespace
}  // namespace tesmar::downloader
