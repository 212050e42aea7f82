/*
 * Checks read_ffprobe_json, which turns ffprobe's JSON (a streams array and a format object) into
 * MediaInfo, and serialize_media_info, which writes MediaInfo back out. probe_json builds the
 * document around the pieces a case changes, and kVideoStream is a minimal video stream that
 * passes the stream checks. The failure cases fix the order of the checks: valid JSON, a streams
 * array, a video stream, its resolution, then the duration. The first check that fails gives the
 * error, and every error text must be valid UTF-8.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/probe.h"
#include "util/text.h"

namespace tesmar::media {
namespace {

// Passes the video-stream and resolution checks, so cases built on it vary only in the format
// object.
const char* const kVideoStream = R"({"codec_type":"video","codec_name":"h264","width":1920,"height":1080})";

// Plain concatenation with no escaping, so a case can put invalid bytes or non-object streams into
// the document.
std::string probe_json(const std::string& streams, const std::string& format) {
  return R"({"streams":[)" + streams + R"(],"format":)" + format + "}";
}

TEST(ProbeOutput, ReadsTheFirstVideoStreamAndAnyAudioStream) {
  // The audio stream before it and the png video stream after it show two things: only the first
  // stream whose codec_type is video is read, and an audio stream anywhere sets has_audio.
  const auto info = read_ffprobe_json(probe_json(
      R"({"codec_type":"audio","codec_name":"aac"},{"codec_type":"video","codec_name":"hevc","width":1280,"height":720},)"
      R"({"codec_type":"video","codec_name":"png","width":64,"height":64})",
      R"({"duration":"12.500000","size":"4096"})"));
  ASSERT_TRUE(info) << info.error();
  // The duration and size arrive as JSON strings ("12.500000", "4096") and are read as numbers.
  EXPECT_EQ(info->duration_seconds, 12.5);
  EXPECT_EQ(info->size_bytes, 4096u);
  EXPECT_EQ(info->width, 1280u);
  EXPECT_EQ(info->height, 720u);
  EXPECT_EQ(info->video_codec, "hevc");
  EXPECT_TRUE(info->has_audio);
}

TEST(ProbeOutput, AnswersTheFirstFailingCheck) {
  struct Case {
    const char* name;
    std::string output;
    std::string error;
  };
  const std::string format = R"({"duration":"5.0","size":"10"})";
  // Each case breaks one check while passing all earlier ones. The first video stream decides the
  // resolution even when a later one is valid. codec_type must be exactly "video", and the width
  // must be a JSON integer from 1 that fits in 32 bits. The duration must be a string holding a
  // positive number with no blank.
  const std::vector<Case> cases = {
      {"not JSON", "Input #0", "ffprobe 输出不是 JSON: "},
      {"text after the document", probe_json(kVideoStream, format) + " x", "ffprobe 输出不是 JSON: "},
      {"a byte that is not UTF-8", probe_json("{\"codec_type\"\xBA \"video\"}", format), "ffprobe 输出不是 JSON: "},
      {"root is an array", "[]", "ffprobe 输出缺少 streams"},
      {"no streams member", R"({"format":{}})", "ffprobe 输出缺少 streams"},
      {"streams is an object", R"({"streams":{}})", "ffprobe 输出缺少 streams"},
      {"empty streams", probe_json("", format), "文件里没有视频流"},
      {"audio only", probe_json(R"({"codec_type":"audio"})", format), "文件里没有视频流"},
      {"codec type in other case", probe_json(R"({"codec_type":"Video","width":2,"height":2})", format),
       "文件里没有视频流"},
      {"streams that are no objects", probe_json(R"(1,"video",null)", format), "文件里没有视频流"},
      {"first video stream without width",
       probe_json(R"({"codec_type":"video","height":720},{"codec_type":"video","width":1280,"height":720})", format),
       "ffprobe 未返回有效分辨率"},
      {"zero height", probe_json(R"({"codec_type":"video","width":1280,"height":0})", format),
       "ffprobe 未返回有效分辨率"},
      {"negative width", probe_json(R"({"codec_type":"video","width":-1,"height":720})", format),
       "ffprobe 未返回有效分辨率"},
      {"width as text", probe_json(R"({"codec_type":"video","width":"1280","height":720})", format),
       "ffprobe 未返回有效分辨率"},
      {"width beyond 32 bits", probe_json(R"({"codec_type":"video","width":4294967296,"height":720})", format),
       "ffprobe 未返回有效分辨率"},
      {"no format", probe_json(kVideoStream, "null"), "ffprobe 未返回有效时长"},
      {"duration N/A", probe_json(kVideoStream, R"({"duration":"N/A"})"), "ffprobe 未返回有效时长"},
      {"duration zero", probe_json(kVideoStream, R"({"duration":"0.000000"})"), "ffprobe 未返回有效时长"},
      {"duration negative", probe_json(kVideoStream, R"({"duration":"-3"})"), "ffprobe 未返回有效时长"},
      {"duration as a number", probe_json(kVideoStream, R"({"duration":5.0})"), "ffprobe 未返回有效时长"},
      {"duration with a blank", probe_json(kVideoStream, R"({"duration":" 5.0"})"), "ffprobe 未返回有效时长"},
  };
  for (const auto& c : cases) {
    const auto info = read_ffprobe_json(c.output);
    ASSERT_FALSE(info) << c.name;
    // Errors whose expected text ends in ": " carry the parser's own detail after that prefix, so
    // only the prefix is compared. Every other error must match in full.
    EXPECT_TRUE(info.error().starts_with(c.error)) << c.name << ": " << info.error();
    // Holds even for the input with a byte that is not UTF-8, so that byte must not appear raw in
    // the message.
    EXPECT_TRUE(text::is_valid_utf8(info.error())) << c.name << ": the page is sent UTF-8";
    if (!c.error.ends_with(": ")) {
      EXPECT_EQ(info.error(), c.error) << c.name;
    }
  }
}

TEST(ProbeOutput, SizeIsZeroUnlessItIsPlainDecimalDigits) {
  struct Case {
    const char* format;
    std::uint64_t size;
  };
  // Size is taken only from a string that holds decimal digits, with at most one leading plus,
  // fitting in 64 bits (18446744073709551615 is the largest). Anything else leaves 0 rather than
  // failing the probe: 2^64, a sign alone, an empty string, the JSON number 123, or no size
  // member.
  const std::vector<Case> cases = {
      {R"({"duration":"1","size":"+123"})", 123},
      {R"({"duration":"1","size":"18446744073709551615"})", 18446744073709551615ull},
      {R"({"duration":"1","size":"18446744073709551616"})", 0},
      {R"({"duration":"1","size":"abc"})", 0},
      {R"({"duration":"1","size":"-1"})", 0},
      {R"({"duration":"1","size":"++1"})", 0},
      {R"({"duration":"1","size":"+"})", 0},
      {R"({"duration":"1","size":""})", 0},
      {R"({"duration":"1","size":123})", 0},
      {R"({"duration":"1"})", 0},
  };
  for (const auto& c : cases) {
    const auto info = read_ffprobe_json(probe_json(kVideoStream, c.format));
    ASSERT_TRUE(info) << c.format;
    EXPECT_EQ(info->size_bytes, c.size) << c.format;
  }
}

TEST(ProbeOutput, DurationReadsAnySignedDecimalText) {
  struct Case {
    const char* duration;
    double seconds;
  };
  // Unlike size, duration accepts a plus sign, an exponent (1e1 is 10), a missing leading digit
  // and inf, which counts as positive. Blanks, N/A, zero, negative values and JSON numbers are
  // refused above.
  const std::vector<Case> cases = {{"+2.5", 2.5}, {"1e1", 10}, {".5", 0.5}, {"inf", INFINITY}};
  for (const auto& c : cases) {
    const auto info = read_ffprobe_json(probe_json(kVideoStream, std::string(R"({"duration":")") + c.duration + "\"}"));
    ASSERT_TRUE(info) << c.duration;
    EXPECT_EQ(info->duration_seconds, c.seconds) << c.duration;
  }
}

TEST(ProbeOutput, VideoWithoutCodecNameOrSoundIsUnknownAndSilent) {
  // A missing codec_name falls back to the text "unknown", and no audio stream leaves has_audio
  // false.
  const auto info =
      read_ffprobe_json(probe_json(R"({"codec_type":"video","width":640,"height":480})", R"({"duration":"2"})"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->video_codec, "unknown");
  EXPECT_FALSE(info->has_audio);
}

TEST(ProbeOutput, SerializesMembersInDeclarationOrder) {
  // Aggregate order is duration_seconds, size_bytes, width, height, video_codec, has_audio,
  // matching the output order.
  MediaInfo info{2.5, 1234, 1920, 1080, "h264", true};
  EXPECT_EQ(serialize_media_info(info),
            R"({"duration_seconds":2.5,"size_bytes":1234,"width":1920,"height":1080,"video_codec":"h264",)"
            R"("has_audio":true})");
  // NaN has no JSON form, so it must come out as null.
  info.duration_seconds = NAN;
  info.has_audio = false;
  EXPECT_EQ(serialize_media_info(info),
            R"({"duration_seconds":null,"size_bytes":1234,"width":1920,"height":1080,"video_codec":"h264",)"
            R"("has_audio":false})");
}

}  // namespace
}  // namespace tesmar::media
