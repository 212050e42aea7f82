#pragma once
// Media files made with the real FFmpeg in a temporary folder of their own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace tesmar::testing {

inline std::filesystem::path ffmpeg_program() { return "/usr/bin/ffmpeg"; }
inline std::filesystem::path ffprobe_program() { return "/usr/bin/ffprobe"; }

inline void run_ffmpeg(std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = ffmpeg_program();
  command.args = {"-v", "error", "-nostdin", "-y"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto result = platform::run_process_output(std::move(command));
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->exit_code, 0) << result->stderr_bytes;
}

class MediaFixtures {
 public:
  // Makes the short fixtures in one FFmpeg run.
  MediaFixtures() {
    run_ffmpeg({"-f",
                "lavfi",
                "-i",
                "testsrc2=size=1920x1080:rate=30:duration=1",  //
                "-f",
                "lavfi",
                "-i",
                "sine=duration=1",  //
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=640x480:rate=30:duration=2",  //
                "-map",
                "0:v",
                "-map",
                "1:a",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "aac",
                clip_1080_with_audio.string(),  //
                "-map",
                "2:v",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-pix_fmt",
                "yuv420p",
                clip_480_silent.string(),  //
                "-map",
                "1:a",
                "-c:a",
                "aac",
                audio_only.string()});
    std::ofstream(text_named_mp4) << "not a video\n";
  }
  ~MediaFixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  MediaFixtures(const MediaFixtures&) = delete;
  MediaFixtures& operator=(const MediaFixtures&) = delete;

  static std::filesystem::path new_folder() {
    static int made = 0;
    auto path = std::filesystem::temp_directory_path() /
                ("tesmar-media-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(++made));
    std::filesystem::create_directories(path);
    return path;
  }

  // A clip long enough to be cancelled while it is encoded.
  std::filesystem::path make_long_clip() {
    auto path = folder / "long.mkv";
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30:duration=10", "-c:v", "libx264", "-preset",
                "ultrafast", "-pix_fmt", "yuv420p", path.string()});
    return path;
  }

  std::filesystem::path folder = new_folder();
  std::filesystem::path clip_1080_with_audio = folder / "clip 1080.mp4";  // 1920x1080, 1 s, H.264 + AAC
  std::filesystem::path clip_480_silent = folder / "silent.mkv";          // 640x480, 2 s, H.264
  std::filesystem::path audio_only = folder / "tone.m4a";                 // AAC
  std::filesystem::path text_named_mp4 = folder / "notes.mp4";            // plain text
};

}  // namespace tesmar::testing
