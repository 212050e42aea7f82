#pragma once
// Media files made with the real FFmpeg in a temporary folder of their own, each on first use.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "binaries/sidecar.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tesmar::testing {

// The staged helpers beside the test executable, verified as the application verifies them.
inline std::filesystem::path staged_helper(binaries::BinaryKind kind) {
  auto path = binaries::resolve_sidecar(kind);
  if (!path) throw std::runtime_error(path.error());
  return *path;
}
inline std::filesystem::path ffmpeg_program() { return staged_helper(binaries::BinaryKind::Ffmpeg); }
inline std::filesystem::path ffprobe_program() { return staged_helper(binaries::BinaryKind::Ffprobe); }

// Runs the test in another current folder and goes back afterwards.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
  ~ScopedCurrentFolder() { std::filesystem::current_path(previous_); }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::filesystem::path previous_ = std::filesystem::current_path();
};

class MediaFixtures {
 public:
  MediaFixtures() = default;
  ~MediaFixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  MediaFixtures(const MediaFixtures&) = delete;
  MediaFixtures& operator=(const MediaFixtures&) = delete;

  // 1920x1080, 1 s, H.264 with AAC sound; the name has a blank in it.
  const std::filesystem::path& clip_1080_with_audio() {
    return made(clip_1080_, "clip 1080.mp4",
                {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=15:duration=1", "-f", "lavfi", "-i",
                 "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  }
  // 640x480, 2 s, H.264 without sound.
  const std::filesystem::path& clip_480_silent() { return made(clip_480_, "silent.mkv", picture("640x480", 2)); }
  // 640x480, 10 s: long enough to be cancelled while it is encoded.
  const std::filesystem::path& long_clip_silent() { return made(long_clip_, "long.mkv", picture("640x480", 10)); }
  // 160x90, 1 s, H.264 without sound: the quickest encode.
  const std::filesystem::path& tiny_clip_silent() { return made(tiny_clip_, "tiny.mkv", picture("160x90", 1)); }
  // 160x90, 1 s, with a title tag in Latin-1 ("été"), which FFmpeg prints as it is before encoding.
  const std::filesystem::path& latin1_titled_clip() {
    auto args = picture("160x90", 1);
    args.insert(args.end(), {"-metadata", "title=\xE9t\xE9"});
    return made(latin1_clip_, "latin1.mkv", std::move(args));
  }
  // The same title on a 16x16 picture, too small for the AV1 encoder: FFmpeg prints the tag, then
  // fails.
  const std::filesystem::path& latin1_titled_speck() {
    auto args = picture("16x16", 1);
    args.insert(args.end(), {"-metadata", "title=\xE9t\xE9"});
    return made(latin1_speck_, "latin1-speck.mkv", std::move(args));
  }
  // AAC sound only.
  const std::filesystem::path& audio_only() {
    return made(audio_only_, "tone.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
  }
  // Plain text under a video's name.
  const std::filesystem::path& text_named_mp4() {
    if (!text_) {
      text_ = folder / "notes.mp4";
      std::ofstream(*text_) << "not a video\n";
    }
    return *text_;
  }

  const std::filesystem::path folder = new_folder();

 private:
  static std::filesystem::path new_folder() {
    static int made = 0;
    auto path = std::filesystem::temp_directory_path() /
                ("tesmar-media-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(++made));
    std::filesystem::create_directories(path);
    return path;
  }

  static std::vector<std::string> picture(const std::string& size, int seconds) {
    return {"-f",       "lavfi",   "-i",      "testsrc2=size=" + size + ":rate=30:duration=" + std::to_string(seconds),
            "-c:v",     "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p"};
  }

  const std::filesystem::path& made(std::optional<std::filesystem::path>& slot, const char* name,
                                    std::vector<std::string> args) {
    if (slot) return *slot;
    const auto path = folder / name;
    platform::ProcessCommand command;
    command.program = ffmpeg_program();
    command.args = {"-v", "error", "-nostdin", "-y"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.args.push_back(path.string());
    auto result = platform::run_process_output(std::move(command));
    if (!result) throw std::runtime_error(result.error());
    if (result->exit_code != 0) throw std::runtime_error(result->stderr_bytes);
    return slot.emplace(path);
  }

  std::optional<std::filesystem::path> clip_1080_;
  std::optional<std::filesystem::path> clip_480_;
  std::optional<std::filesystem::path> long_clip_;
  std::optional<std::filesystem::path> tiny_clip_;
  std::optional<std::filesystem::path> latin1_clip_;
  std::optional<std::filesystem::path> latin1_speck_;
  std::optional<std::filesystem::path> audio_only_;
  std::optional<std::filesystem::path> text_;
};

}  // namespace tesmar::testing
