// The history card's picture, made with the real, staged FFmpeg.
#include "downloader/card_thumbnail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "binaries/sidecar.h"
#include "downloader/finished_download.h"
#include "platform/process.h"
#include "support/scoped_test_env.h"
#include "util/text.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Missing or unreadable files give an empty string.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CardThumbnail : public ::testing::Test {
 protected:
  // A picture made by ffmpeg's lavfi `filter`, written by the muxer `format`.
  fs::path image(const std::string& name, const std::string& filter, const std::string& format) {
    platform::ProcessCommand command;
    command.program = ffmpeg_;
    // -y overwrites an earlier file of the same name; the name goes to ffmpeg as its own argument,
    // with the muxer forced by -f.
    command.args = {"-loglevel", "error",     "-y", "-f", "lavfi", "-i",
                    filter,      "-frames:v", "1",  "-f", format,  (folder_.path() / name).string()};
    const auto made = platform::run_process_output(std::move(command));
    EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_bytes : made.error());
    return folder_.path() / name;
  }

  // ffprobe's "{codec},{width},{height}" of the file, read by its content whatever its name.
  std::string picture(const fs::path& file) {
    platform::ProcessCommand command;
    command.program = binaries::resolve_sidecar(binaries::BinaryKind::Ffprobe).value();
    // image2pipe and the file: prefix make ffprobe judge the picture by its content and read the
    // name neither as a numbered pattern nor as a protocol; csv=p=0 prints just
    // "codec,width,height".
    command.args = {"-v",      "error", "-show_entries", "stream=codec_name,width,height", "-of",
                    "csv=p=0", "-f",    "image2pipe",    "file:" + file.string()};
    const auto output = platform::run_process_output(std::move(command));
    // trim drops ffprobe's trailing newline; on a spawn failure the error text takes the place of
    // the result, so the comparison that follows shows why.
    return output ? std::string(text::trim(output->stdout_bytes)) : output.error();
  }

  fs::path ffmpeg_ = binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg).value();
  testing::TempDir folder_;
};

TEST_F(CardThumbnail, IsAJpegFittedIntoTheCardAndNeverEnlargedWhateverTheSiteSent) {
  const struct {
    const char* name;
    std::string filter;
    const char* format;
    const char* picture;
  } cases[] = {
      {"wide.png", "testsrc2=size=1920x1080", "image2", "mjpeg,320,180"},
      {"tall.jpg", "testsrc2=size=1080x1920", "image2", "mjpeg,203,360"},
      {"small.png", "testsrc2=size=100x60", "image2", "mjpeg,100,60"},
      {"a PNG named.jpg", "testsrc2=size=640x360", "apng", "mjpeg,320,180"},
      {"thumb.webp", "testsrc2=size=640x360", "webp", "mjpeg,320,180"},
      {"thumb.gif", "testsrc2=size=640x360", "gif", "mjpeg,320,180"},
      {"frame %d -i concat:x.png", "testsrc2=size=640x360", "apng", "mjpeg,320,180"},
  };
  // The expected sizes fit each picture into 320×360 and keep its shape: 1920×1080 scales by 1/6
  // to 320×180, 1080×1920 by 3/16 to 202.5×360, rounded to 203, and 100×60 stays as it is. A name
  // containing "%d" and "-i concat:" must be taken as a plain file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = image(c.name, c.filter, c.format);
    const std::string before = read_bytes(source);
    const fs::path card = folder_.path() / (std::string(c.name) + ".card.jpg");
    // Success gives back the path of the card it wrote.
    EXPECT_EQ(make_card_thumbnail(ffmpeg_, source, card), card);
    EXPECT_EQ(picture(card), c.picture);
    EXPECT_LE(fs::file_size(card), kThumbnailInlineLimit);
    EXPECT_EQ(read_bytes(source), before) << "the thumbnail stays as it was";
  }
}

TEST_F(CardThumbnail, WhatIsNoImageGivesNoPicture) {
  std::ofstream(folder_.path() / "text.jpg") << "not an image";
  std::ofstream(folder_.path() / "empty.png");
  // Text, a zero-byte file and a missing file all give nullopt.
  for (const char* name : {"text.jpg", "empty.png", "missing.png"}) {
    EXPECT_EQ(make_card_thumbnail(ffmpeg_, folder_.path() / name, folder_.path() / "card.jpg"), std::nullopt) << name;
  }
}

// What the download's metadata inlines when FFmpeg is at hand.
TEST_F(CardThumbnail, TheMetadataInlinesTheCardsPictureOnlyWithinTheLimit) {
  const fs::path meta_dir = folder_.path() / "meta";
  fs::create_directories(meta_dir);
  const fs::path media = folder_.path() / "Clip.mp4";
  // Each call rewrites Clip.jpg and rebuilds the metadata; the card is written beside it as
  // Clip.jpg.card.jpg.
  const auto metadata_with = [&](const std::string& thumbnail_bytes) {
    std::ofstream(meta_dir / "Clip.jpg", std::ios::binary) << thumbnail_bytes;
    const auto now = std::chrono::system_clock::now();
    return build_download_metadata(media.string(), meta_dir, "https://example.test/", now, now, ffmpeg_);
  };

  // A 3840×2160 source shrinks to a 320×180 card that stays within the limit, so its data URL is
  // inlined.
  const std::string big = read_bytes(image("big.png", "testsrc2=size=3840x2160", "image2"));
  auto metadata = metadata_with(big);
  EXPECT_EQ(metadata["thumbnailPath"], (meta_dir / "Clip.jpg").string());
  // "/9j/" is the base64 form of FF D8 FF, the start of every JPEG.
  EXPECT_THAT(metadata["thumbnailDataUrl"].get<std::string>(), StartsWith("data:image/jpeg;base64,/9j/"));
  EXPECT_EQ(picture(meta_dir / "Clip.jpg.card.jpg"), "mjpeg,320,180");

  // Random pixels do not compress: even at the card's size the picture is beyond the limit.
  metadata = metadata_with(
      read_bytes(image("noise.png", "nullsrc=size=320x360,geq=random(1)*255:random(2)*255:random(3)*255", "image2")));
  EXPECT_GT(fs::file_size(meta_dir / "Clip.jpg.card.jpg"), kThumbnailInlineLimit);
  EXPECT_EQ(metadata["thumbnailPath"], (meta_dir / "Clip.jpg").string());
  EXPECT_EQ(metadata["thumbnailDataUrl"], "") << "the card shows its mark";

  // FFmpeg cannot read it, yet it is small and looks like a JPEG: inlined as it is.
  metadata = metadata_with(std::string("\xFF\xD8\xFF\xE0", 4));
  // FF D8 FF E0 in base64 is "/9j/4A==".
  EXPECT_EQ(metadata["thumbnailDataUrl"], "data:image/jpeg;base64,/9j/4A==");
}

}  // namespace
}  // namespace tesmar::downloader
