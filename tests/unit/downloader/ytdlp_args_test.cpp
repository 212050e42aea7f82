#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "downloader/ytdlp_args.h"

namespace tesmar::downloader {
namespace {

using Args = std::vector<std::string>;

Args join(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Args kLeading = {"--newline",         "--no-playlist",     "--encoding",           "utf-8",
                       "--write-info-json", "--write-thumbnail", "--convert-thumbnails", "jpg",
                       "--ignore-config",   "--no-mtime"};
const Args kTrailing = {
    "--paths", "/out", "--paths", "thumbnail:/meta/1-2", "--paths", "infojson:/meta/1-2", "-o", "%(title).80s.%(ext)s"};
const Args kNode = {"--js-runtimes", "node:/bin/node-x"};
const Args kCookies = {"--cookies-from-browser", "chrome"};
const Args kFfmpeg = {"--ffmpeg-location", "/bin/ffmpeg-x"};
const Args kAudio = {"-x", "--audio-format", "mp3"};
const Args kVideo = {"-f", "bv*+ba/b", "--merge-output-format", "mp4"};

TEST(YtdlpArgs, EveryOptionCombinationKeepsTheFixedOrder) {
  for (int mask = 0; mask < 16; ++mask) {
    const bool audio = mask & 1, cookies = mask & 2, ffmpeg = mask & 4, node = mask & 8;
    YtdlpOptions options;
    options.output_dir = "/out";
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
  options.output_dir = "/下载";
  options.meta_dir = "/meta/a\xFF";
  options.ffmpeg = "/bin/ff\xFE";
  const Args args = build_ytdlp_args(options);
  const Args expected_tail = {"--paths", "/下载",
                              "--paths", "thumbnail:/meta/a\uFFFD",
                              "--paths", "infojson:/meta/a\uFFFD",
                              "-o",      "%(title).80s.%(ext)s"};
  EXPECT_EQ(Args(args.end() - 8, args.end()), expected_tail);
  EXPECT_NE(std::find(args.begin(), args.end(), "/bin/ff\uFFFD"), args.end());
}

}  // namespace
}  // namespace tesmar::downloader
