/*
 * Checks the pieces that turn a compress request into an FFmpeg run. check_compress_choices
 * validates the request's text choices and yields the crop shape. crf_for_quality and
 * build_video_filter pick the encoder quality and the crop-and-scale filter,
 * build_compress_output_path names the result, and build_ffmpeg_args assembles the command line
 * from the request, the probed source and the crop. Each test starts from valid_request and
 * changes only the fields under test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media/compress_options.h"

namespace tesmar::media {
namespace {

// Passes every check: 720 is a listed height, original means no crop, and the empty output_dir
// puts the result beside the input.
requests::CompressRequest valid_request() {
  requests::CompressRequest request;
  request.input = "clip.mov";
  request.output_dir = "";
  request.codec = "av1";
  request.quality = "medium";
  request.height = 720;
  request.aspect = "original";
  request.container = "mp4";
  return request;
}

TEST(CompressChoices, RefusesTheFirstUnsupportedChoice) {
  struct Case {
    const char* name;
    void (*change)(requests::CompressRequest&);
    const char* error;
  };
  // Each change is applied to a fresh valid request; the paired cases show that aspect is checked
  // before codec and quality before container, so only the first bad field is reported. Matching
  // is exact, so upper case or a trailing blank is refused, h264 gets its own message, and the
  // largest 32-bit height is printed in full.
  const std::vector<Case> cases = {
      {"aspect", [](auto& r) { r.aspect = "21:9"; }, "不支持的画面比例: 21:9"},
      {"aspect before codec",
       [](auto& r) {
         r.aspect = "Original";
         r.codec = "vp9";
       },
       "不支持的画面比例: Original"},
      {"h264", [](auto& r) { r.codec = "h264"; }, "当前 LGPL FFmpeg 未包含 libopenh264；请改用 AV1（libsvtav1）"},
      {"codec in upper case", [](auto& r) { r.codec = "AV1"; }, "不支持的视频编码: AV1"},
      {"empty codec", [](auto& r) { r.codec = ""; }, "不支持的视频编码: "},
      {"quality", [](auto& r) { r.quality = "best"; }, "不支持的质量档位: best"},
      {"quality before container",
       [](auto& r) {
         r.quality = "High";
         r.container = "avi";
       },
       "不支持的质量档位: High"},
      {"container", [](auto& r) { r.container = "webm"; }, "不支持的封装格式: webm"},
      {"container with a blank", [](auto& r) { r.container = "mp4 "; }, "不支持的封装格式: mp4 "},
      {"height", [](auto& r) { r.height = 360; }, "不支持的目标高度: 360"},
      {"largest height", [](auto& r) { r.height = 4294967295u; }, "不支持的目标高度: 4294967295"},
  };
  for (const auto& c : cases) {
    auto request = valid_request();
    c.change(request);
    const auto checked = check_compress_choices(request);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }
}

// Every listed quality, container and height (0 keeps the source height) is accepted; original
// yields no shape, and each ratio yields its two parts in width:height order.
TEST(CompressChoices, AcceptsEveryListedValueAndGivesTheCropShape) {
  for (const char* quality : {"low", "medium", "high"}) {
    for (const char* container : {"mp4", "mkv"}) {
      for (std::uint32_t height : {0u, 480u, 720u, 1080u}) {
        auto request = valid_request();
        request.quality = quality;
        request.container = container;
        request.height = height;
        EXPECT_TRUE(check_compress_choices(request)) << quality << " " << container << " " << height;
      }
    }
  }
  struct Case {
    const char* aspect;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> shape;
  };
  const std::vector<Case> cases = {
      {"original", std::nullopt}, {"16:9", {{16, 9}}}, {"9:16", {{9, 16}}}, {"1:1", {{1, 1}}}, {"4:3", {{4, 3}}}};
  for (const auto& c : cases) {
    auto request = valid_request();
    request.aspect = c.aspect;
    const auto checked = check_compress_choices(request);
    ASSERT_TRUE(checked) << c.aspect;
    ASSERT_EQ(checked->has_value(), c.shape.has_value()) << c.aspect;
    if (c.shape) {
      EXPECT_EQ((*checked)->width_part, c.shape->first) << c.aspect;
      EXPECT_EQ((*checked)->height_part, c.shape->second) << c.aspect;
    }
  }
}

// Unknown text falls back to the medium value 36 instead of failing, and lower quality means a
// higher crf.
TEST(CompressOptions, QualityChoosesTheCrf) {
  EXPECT_EQ(crf_for_quality("low"), 44);
  EXPECT_EQ(crf_for_quality("medium"), 36);
  EXPECT_EQ(crf_for_quality("high"), 28);
  EXPECT_EQ(crf_for_quality("other"), 36);
}

TEST(CompressOptions, VideoFilterCropsToTheShapeAndScalesToTheHeight) {
  struct Case {
    std::uint32_t width, height;
    std::optional<CropShape> crop;
    std::uint32_t target;
    std::optional<std::string> filter;
  };
  // Worked example: 1920x1080 to 9:16 keeps all 1080 rows and needs 1080*9/16 = 607.5 columns,
  // rounded up to an even 608 and centred at (1920-608)/2 = 656; a tall source such as 1080x1920
  // crops rows instead. A scale is added only when the target is nonzero and differs from the
  // source height, so 1440x1080 cropped to 810 rows with target 1080 gets none, while 640x480 is
  // scaled up to 720.
  const std::vector<Case> cases = {
      {1920, 1080, CropShape{16, 9}, 0, std::nullopt},
      {1920, 1080, CropShape{9, 16}, 0, "crop=608:1080:656:0"},
      {1920, 1080, CropShape{9, 16}, 720, "crop=608:1080:656:0,scale=-2:720"},
      {1280, 720, CropShape{1, 1}, 0, "crop=720:720:280:0"},
      {1366, 768, CropShape{4, 3}, 0, "crop=1024:768:171:0"},
      {1080, 1920, CropShape{16, 9}, 720, "crop=1080:608:0:656,scale=-2:720"},
      {1440, 1080, CropShape{16, 9}, 1080, "crop=1440:810:0:135"},
      {640, 480, std::nullopt, 720, "scale=-2:720"},
      {1280, 720, std::nullopt, 0, std::nullopt},
      {1280, 720, std::nullopt, 720, std::nullopt},
      {1280, 720, std::nullopt, 1080, "scale=-2:1080"},
      // Rounding up to an even size can reach the source size: nothing left to crop.
      {1919, 1080, CropShape{16, 9}, 0, std::nullopt},
      {1921, 1080, CropShape{16, 9}, 0, "crop=1920:1080:0:0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_video_filter(c.width, c.height, c.target, c.crop), c.filter)
        << c.width << "x" << c.height << " to " << c.target;
  }
}

TEST(CompressOptions, OutputNameCarriesStemCodecHeightAndContainer) {
  struct Case {
    const char* input;
    const char* output_dir;
    std::uint32_t target;
    const char* container;
    const char* path;
  };
  // The name is the input stem, then -tesmar-av1-, the target passed in (not request.height), and
  // the container. output_dir is trimmed of blanks; when it is empty the input's folder is used,
  // ./ for a bare name, with the stem video when the input has none. Only the last extension is
  // dropped, and .hidden keeps its whole name.
  const std::vector<Case> cases = {
      {"/videos/clip.mov", "", 720, "mp4", "/videos/clip-tesmar-av1-720p.mp4"},
      {"/videos/clip.mov", "  \t ", 720, "mp4", "/videos/clip-tesmar-av1-720p.mp4"},
      {"/videos/clip.mov", " /out ", 1080, "mkv", "/out/clip-tesmar-av1-1080p.mkv"},
      {"/videos/movie.final.mp4", "", 480, "mkv", "/videos/movie.final-tesmar-av1-480p.mkv"},
      {"/videos/.hidden", "", 720, "mp4", "/videos/.hidden-tesmar-av1-720p.mp4"},
      {"/videos/noext", "out", 720, "mp4", "out/noext-tesmar-av1-720p.mp4"},
      {"clip.mov", "", 720, "mp4", "./clip-tesmar-av1-720p.mp4"},
      {"/", "", 720, "mp4", "/video-tesmar-av1-720p.mp4"},
  };
  for (const auto& c : cases) {
    auto request = valid_request();
    request.output_dir = c.output_dir;
    request.container = c.container;
    EXPECT_EQ(build_compress_output_path(c.input, request, c.target).string(), c.path) << c.input;
  }
}

// With audio, the first audio stream is mapped as optional (the trailing ?) and encoded as 128k
// AAC, and mp4 adds +faststart. The filter comes from the 1920x1080 source, the 9:16 crop and
// request.height 720, and high quality gives crf 28.
TEST(CompressOptions, FfmpegArgumentsFollowTheRequestAndTheSource) {
  auto request = valid_request();
  request.aspect = "9:16";
  request.quality = "high";
  MediaInfo with_audio{10, 0, 1920, 1080, "h264", true};
  EXPECT_EQ(build_ffmpeg_args("/in/a.mp4", with_audio, request, CropShape{9, 16}, "a-tesmar-av1-720p.mp4"),
            (std::vector<std::string>{"-nostdin",
                                      "-y",
                                      "-hide_banner",
                                      "-nostats",
                                      "-progress",
                                      "pipe:2",
                                      "-i",
                                      "file:/in/a.mp4",
                                      "-map",
                                      "0:v:0",
                                      "-map",
                                      "0:a:0?",
                                      "-vf",
                                      "crop=608:1080:656:0,scale=-2:720",
                                      "-c:v",
                                      "libsvtav1",
                                      "-crf",
                                      "28",
                                      "-preset",
                                      "7",
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-c:a",
                                      "aac",
                                      "-b:a",
                                      "128k",
                                      "-movflags",
                                      "+faststart",
                                      "file:a-tesmar-av1-720p.mp4"}));

  // A silent mkv source with no crop and height 0 drops the audio map, the audio options,
  // +faststart and the whole -vf pair.
  request.quality = "low";
  request.container = "mkv";
  request.height = 0;
  MediaInfo silent{10, 0, 640, 480, "h264", false};
  // A relative input is made absolute, so FFmpeg reads it from the same folder; the output is a name
  // of FFmpeg's own working folder.
  const std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(build_ffmpeg_args("b.mkv", silent, request, std::nullopt, "b-tesmar-av1-480p.mkv"),
            (std::vector<std::string>{"-nostdin", "-y", "-hide_banner", "-nostats", "-progress", "pipe:2", "-i",
                                      "file:" + here + "/b.mkv", "-map", "0:v:0", "-c:v", "libsvtav1", "-crf", "44",
                                      "-preset", "7", "-pix_fmt", "yuv420p", "file:b-tesmar-av1-480p.mkv"}));
}

TEST(CompressOptions, PathsThatLookLikeProtocolsOrOptionsReachFfmpegAsLocalFiles) {
  const auto request = valid_request();
  const MediaInfo silent{10, 0, 640, 480, "h264", false};
  const std::string here = std::filesystem::current_path().string();
  const struct {
    const char* path;
    std::string argument;
    std::string output_name;
  } cases[] = {
      {"tcp://127.0.0.1:9/x.mp4", "file:" + here + "/tcp://127.0.0.1:9/x.mp4", "x.mp4"},
      {"concat:/a.mp4|/b.mp4", "file:" + here + "/concat:/a.mp4|/b.mp4", "concat:"},
      {"pipe:1", "file:" + here + "/pipe:1", "pipe:1"},
      {"-f", "file:" + here + "/-f", "-f"},
      {"/videos/file:x.mp4", "file:/videos/file:x.mp4", "file:x.mp4"},
  };
  for (const auto& c : cases) {
    const auto args = build_ffmpeg_args(c.path, silent, request, std::nullopt, c.output_name);
    EXPECT_EQ(args[7], c.argument) << c.path;
    EXPECT_EQ(args.back(), "file:" + c.output_name) << c.path;
  }
}

// The system's text is appended unchanged after the fixed prefix.
TEST(CompressOptions, OutputFolderErrorEmbedsTheSystemText) {
  EXPECT_EQ(format_output_dir_error("Permission denied (os error 13)"),
            "无法创建输出目录: Permission denied (os error 13)");
}

}  // namespace
}  // namespace tesmar::media
