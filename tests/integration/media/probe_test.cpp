/*
 * Integration tests for probing media files with ffprobe. Each test gets files from the
 * MediaFixtures member and probes them through the fixture's probe helpers, which end in
 * probe_media. The tests check the reported duration, size, picture size, codec and audio flag,
 * and the exact error text for audio-only, unreadable, missing and protocol-like inputs. The last
 * test calls run_ffprobe directly so that it can pass a short time limit.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "media/probe.h"
#include "media_fixtures.h"

namespace tesmar::media {
namespace {

class MediaProbe : public ::testing::Test {
 protected:
  // Converts the path to a string so tests holding paths and tests building raw strings, such as
  // one with a trailing blank, reach probe_media the same way.
  Result<MediaInfo> probe(const std::filesystem::path& path) { return probe(path.string()); }
  Result<MediaInfo> probe(const std::string& path) { return probe_media(path); }

  testing::MediaFixtures fixtures_;
};

TEST_F(MediaProbe, VideoWithSoundGivesItsPictureCodecAndAudio) {
  const auto info = probe(fixtures_.clip_1080_with_audio());
  ASSERT_TRUE(info) << info.error();
  EXPECT_NEAR(info->duration_seconds, 1.0, 0.1);
  EXPECT_EQ(info->size_bytes, std::filesystem::file_size(fixtures_.clip_1080_with_audio()));
  EXPECT_EQ(info->width, 1920u);
  EXPECT_EQ(info->height, 1080u);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_TRUE(info->has_audio);
}

TEST_F(MediaProbe, VideoWithoutSoundHasNoAudio) {
  const auto info = probe(fixtures_.clip_480_silent());
  ASSERT_TRUE(info) << info.error();
  EXPECT_NEAR(info->duration_seconds, 2.0, 0.1);
  EXPECT_EQ(info->size_bytes, std::filesystem::file_size(fixtures_.clip_480_silent()));
  EXPECT_EQ(info->width, 640u);
  EXPECT_EQ(info->height, 480u);
  EXPECT_FALSE(info->has_audio);
}

TEST_F(MediaProbe, AudioOnlyFileHasNoVideoStream) {
  const auto info = probe(fixtures_.audio_only());
  // A file with audio but no video is a failure, not a result with zero width and height.
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "文件里没有视频流");
}

TEST_F(MediaProbe, UnreadableFileGivesFfprobesTrimmedMessage) {
  const auto info = probe(fixtures_.text_named_mp4());
  ASSERT_FALSE(info);
  const std::string prefix = "ffprobe 失败 (可能不是可识别的媒体文件): ";
  ASSERT_TRUE(info.error().starts_with(prefix)) << info.error();
  // What follows the fixed prefix is ffprobe's own text, which must arrive with its trailing
  // newline removed.
  const std::string message = info.error().substr(prefix.size());
  EXPECT_NE(message.find("Invalid data found when processing input"), std::string::npos) << message;
  EXPECT_FALSE(message.ends_with("\n")) << message;
}

TEST_F(MediaProbe, FolderOrMissingPathIsNoFile) {
  // This path differs from an existing file only by one trailing blank, and the error must repeat
  // it exactly as given.
  const std::string with_blank = fixtures_.text_named_mp4().string() + " ";
  for (const std::string& path : {fixtures_.folder.string(), with_blank, (fixtures_.folder / "gone.mp4").string()}) {
    const auto info = probe(path);
    ASSERT_FALSE(info) << path;
    EXPECT_EQ(info.error(), "文件不存在: " + path);
  }
}

TEST_F(MediaProbe, LinkToAVideoIsFollowed) {
  const auto link = fixtures_.folder / "link.mkv";
  std::filesystem::create_symlink(fixtures_.clip_480_silent(), link);
  const auto info = probe(link);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 640u);
}

TEST_F(MediaProbe, NamesThatLookLikeProtocolsOrOptionsAreProbedAsLocalFiles) {
  // Each name is copied as a real file into the current folder, so a 640-pixel result shows it was
  // opened as a local file rather than as a protocol or an option.
  const testing::ScopedCurrentFolder inside(fixtures_.folder);
  for (const std::string name : {"pipe:0", "concat:silent.mkv|silent.mkv", "-i", "tcp:"}) {
    std::filesystem::copy_file(fixtures_.clip_480_silent(), name);
    const auto info = probe(name);
    ASSERT_TRUE(info) << name << ": " << info.error();
    EXPECT_EQ(info->width, 640u) << name;
  }
}

// A playlist whose only segment is a named pipe that nobody writes to: FFprobe waits for ever.
TEST_F(MediaProbe, AProbeThatDoesNotEndInTimeFailsWithTheLimitNamed) {
  const auto segment = fixtures_.folder / "segment.ts";
  // No process opens the FIFO for writing, so ffprobe blocks when it opens the segment and never
  // finishes.
  ASSERT_EQ(mkfifo(segment.c_str(), 0600), 0);
  const auto playlist = fixtures_.folder / "stalled.m3u8";
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nsegment.ts\n#EXT-X-ENDLIST\n";

  // A 500 ms limit must appear in the error as "0.5" seconds.
  const auto info = run_ffprobe(testing::ffprobe_program(), playlist.string(), std::chrono::milliseconds(500));
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().starts_with("ffprobe 失败 (可能不是可识别的媒体文件): ffprobe 在 0.5 秒内没有结束"))
      << info.error();
}

}  // namespace
}  // namespace tesmar::media
