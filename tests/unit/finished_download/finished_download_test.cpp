/*
 * Tests the pieces that turn a finished yt-dlp run into a result. find_downloaded_file picks the
 * newest media file in the output folder, counting only files written no earlier than one whole
 * second before the start's second. reported_downloaded_file accepts the final-path report only
 * when its last line names an existing file directly inside the staging folder. sibling_in_dir
 * derives info-file and thumbnail names, and build_download_metadata assembles the JSON record of
 * title, link, thumbnail and times. Files are written with chosen modification times so that the
 * time window and the tie rule can be checked exactly.
 */
#include "downloader/finished_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/scoped_test_env.h"
#include "util/text.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

// A second well after 1970, so that "one second before" is easy to write.
const system_clock::time_point kStartSecond = system_clock::time_point(1'700'000'000s);
// Half a second into kStartSecond, so the tests can tell a cutoff counted in whole seconds from
// one counted exactly.
const system_clock::time_point kStart = kStartSecond + 500ms;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes the bytes, then sets the modification time, converting from the system clock to the file
// clock. The file's time is then exactly the one given, not the moment of the write.
void write_file(const fs::path& path, std::string_view bytes, system_clock::time_point written_at) {
  write_file(path, bytes);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(written_at));
}

std::string path_text(const fs::path& path) { return path.string(); }

class FindDownloadedFile : public ::testing::Test {
 protected:
  // Searches the fixture's output folder; the start defaults to kStart.
  std::optional<FoundFile> find(system_clock::time_point started_at = kStart) {
    return find_downloaded_file(path_text(output_.path()), started_at);
  }
  fs::path at(std::string_view name) const { return output_.path() / name; }
  testing::TempDir output_;
};

TEST_F(FindDownloadedFile, YieldsTheMediaFileBesidePartialsInfoFilesAndImages) {
  write_file(at("Clip.mp4"), "12345", kStart + 5s);
  // These files are all newer than Clip.mp4, so Clip.mp4 wins only because their endings are
  // skipped.
  for (const char* name : {"Clip.mp4.part", "Clip.info.json", "Clip.jpg"}) write_file(at(name), "x", kStart + 9s);
  const auto found = find();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, path_text(at("Clip.mp4")));
  EXPECT_EQ(found->size, 5u);
}

TEST_F(FindDownloadedFile, SkipsEndingsInAnyLetterCaseButNotOtherFragments) {
  for (const char* name :
       {"CLIP.MP4.PART", "clip.WEBP", "Clip.Info.JSON", "Clip.f1.Ytdl", "Clip.mp4.part-frag0", "c.JPEG", "c.PNG"}) {
    write_file(at(name), "x", kStart + 9s);
  }
  EXPECT_EQ(find(), std::nullopt);
  write_file(at("Clip.mp4.part-frag1"), "xy", kStart + 1s);
  const auto found = find();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, path_text(at("Clip.mp4.part-frag1")));
}

TEST_F(FindDownloadedFile, TakesTheNewestAndGivesTiesToTheLaterListingEntry) {
  write_file(at("older.mkv"), "x", kStart + 1s);
  // a.mp4, b.mp4 and c.webm fall in the same whole second, so they tie. The expected winner is
  // whichever of them the directory listing yields last, because listing order is not fixed.
  write_file(at("a.mp4"), "x", kStartSecond + 3s);
  write_file(at("b.mp4"), "x", kStartSecond + 3s + 400ms);
  write_file(at("c.webm"), "x", kStartSecond + 3s + 900ms);
  std::string last_listed_of_newest;
  for (const auto& entry : fs::directory_iterator(output_.path())) {
    if (entry.path().filename() != "older.mkv") last_listed_of_newest = path_text(entry.path());
  }
  const auto found = find();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, last_listed_of_newest);
}

TEST_F(FindDownloadedFile, AcceptsAFileWrittenInTheSecondBeforeTheStart) {
  // The start lies half a second into its second; the slack is counted in whole seconds.
  write_file(at("early.mp4"), "x", kStartSecond - 1s - 1ms);
  EXPECT_EQ(find(), std::nullopt);
  // The cutoff here is 1699999999 whole seconds. edge.mp4 sits exactly on it, while early.mp4, one
  // millisecond earlier, floors to 1699999998 and is refused.
  write_file(at("edge.mp4"), "x", kStartSecond - 1s);
  const auto found = find();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, path_text(at("edge.mp4")));
}

TEST_F(FindDownloadedFile, PassesOverFoldersAndBrokenLinks) {
  // A folder with a media name and a link to nothing are both passed over. Once a regular file and
  // a link to it exist, something is found; the test does not ask which of the two it is.
  fs::create_directory(at("Clip.mp4"));
  fs::create_symlink(at("nowhere.mp4"), at("dangling.mp4"));
  EXPECT_EQ(find(), std::nullopt);
  write_file(at("real.bin"), "abc", kStart + 2s);
  fs::create_symlink(at("real.bin"), at("link.mp4"));
  EXPECT_TRUE(find().has_value());
}

TEST_F(FindDownloadedFile, YieldsNothingForAMissingOrUnlistableFolder) {
  // A path that does not exist and a path that is a regular file both give no result rather than
  // an error.
  EXPECT_EQ(find_downloaded_file(path_text(at("missing")), kStart), std::nullopt);
  write_file(at("file.mp4"), "x", kStart + 2s);
  EXPECT_EQ(find_downloaded_file(path_text(at("file.mp4")), kStart), std::nullopt);
}

TEST_F(FindDownloadedFile, AStartBefore1970MakesEveryFileACandidate) {
  // This time lies before kStart, so with kStart nothing qualifies; a start before the epoch
  // removes the lower bound.
  write_file(at("clip.mp4"), "x", system_clock::time_point(946'684'800s));
  EXPECT_EQ(find(kStart), std::nullopt);
  const auto found = find(system_clock::time_point(-10s));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, path_text(at("clip.mp4")));
}

TEST_F(FindDownloadedFile, AFileWrittenBefore1970IsNeverTheDownloadNorHidesIt) {
  // A modification time before the epoch never qualifies, even with a start further back, and it
  // does not stop a later file from being found.
  write_file(at("ancient.mp4"), "x", system_clock::time_point(-100s));
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_EQ(find(system_clock::time_point(-1000s)), std::nullopt);
  write_file(at("new.mp4"), "x", kStart + 2s);
  for (const auto started_at : {kStart, system_clock::time_point(-1000s)}) {
    const auto found = find(started_at);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, path_text(at("new.mp4")));
  }
}

TEST(SiblingInDir, ReplacesTheExtensionOfTheFileName) {
  struct Case {
    const char* file;
    const char* extension;
    const char* expected;
  };
  for (const Case& c :
       {Case{"/out/Clip.mp4", "info.json", "/meta/Clip.info.json"},
        Case{"/out/Clip", "info.json", "/meta/Clip.info.json"}, Case{"/out/.mp4", "info.json", "/meta/.mp4.info.json"},
        Case{"/out/a.b.mkv", "jpg", "/meta/a.b.jpg"}, Case{"Clip.", "png", "/meta/Clip.png"},
        Case{"/out.d/Clip", "webp", "/meta/Clip.webp"}}) {
    // The file name keeps everything up to its last dot, gets the new extension and is placed in
    // the given folder. A name with no dot, or with only a leading one as in .mp4, is kept whole,
    // and a trailing dot is dropped. Dots in folder names play no part.
    EXPECT_EQ(sibling_in_dir("/meta", c.file, c.extension), fs::path(c.expected)) << c.file;
  }
}

// Bytes of a small image of each kind, as far as the signature test reads them.
const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
const std::string kPngBytes = std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
const std::string kWebpBytes = std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16);

class BuildDownloadMetadata : public ::testing::Test {
 protected:
  // Creates the metadata folder up front so each test only writes the files it needs.
  BuildDownloadMetadata() { fs::create_directories(meta_dir()); }
  fs::path meta_dir() const { return folder_.path() / "download-meta" / "dl-1-1"; }
  fs::path out(std::string_view name) const { return folder_.path() / name; }
  fs::path media() const { return out("Clip.mp4"); }
  // The default request URL has surrounding spaces and a newline, which the record must trim; the
  // finish time is always kStart + 42s.
  nlohmann::json build(std::string_view request_url = " https://example.test/watch?v=1 \n",
                       system_clock::time_point started_at = kStart) {
    return build_download_metadata(path_text(media()), meta_dir(), request_url, started_at, kStart + 42s, {});
  }
  testing::TempDir folder_;
};

TEST_F(BuildDownloadMetadata, WithoutInfoFileOrThumbnailEveryMemberFallsBack) {
  const auto metadata = build();
  // Without an info file or thumbnail, the title is the media name without its extension and the
  // link is the trimmed request URL. Both thumbnail members are empty, and times are whole epoch
  // seconds with kStart's half second dropped. nlohmann::json writes the keys sorted.
  EXPECT_EQ(metadata.dump(),
            R"({"finishedAt":1700000042,"startedAt":1700000000,"thumbnailDataUrl":"","thumbnailPath":"",)"
            R"("title":"Clip","webpageUrl":"https://example.test/watch?v=1"})");
}

TEST_F(BuildDownloadMetadata, ReadsTitleAndLinkFromTheInfoFile) {
  struct Case {
    std::string info;
    std::string title;
    std::string link;
  };
  const std::string request = "https://example.test/watch?v=1";
  // Title and link are trimmed, a no-break space included. A webpage_url that is absent or not a
  // string yields to a string original_url, but an empty string goes straight to the request URL.
  // Info that is not an object, has a trailing comma or trailing text, or is empty falls back to
  // the file name and the request URL.
  const Case cases[] = {
      {R"({"title":" \u00a0 Song \t","webpage_url":"  https://example.test/page "})", "Song",
       "https://example.test/page"},
      {R"({"title":"   ","webpage_url":"","original_url":"https://example.test/orig"})", "Clip", request},
      {R"({"title":12,"original_url":"https://example.test/orig"})", "Clip", "https://example.test/orig"},
      {R"({"webpage_url":7,"original_url":" https://example.test/orig "})", "Clip", "https://example.test/orig"},
      {R"({"webpage_url":null,"original_url":5})", "Clip", request},
      {R"(["title","Song"])", "Clip", request},
      {R"({"title":"Song",})", "Clip", request},
      {"{\"title\":\"Song\"} trailing", "Clip", request},
      {"", "Clip", request},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same info file, so no case sees another's content.
    write_file(sibling_in_dir(meta_dir(), media(), "info.json"), c.info);
    const auto metadata = build();
    EXPECT_EQ(metadata["title"], c.title) << c.info;
    EXPECT_EQ(metadata["webpageUrl"], c.link) << c.info;
  }
}

TEST_F(BuildDownloadMetadata, ReadsTheInfoFileBesideTheMediaFileWhenTheMetadataFolderHasNone) {
  // With no info file in the metadata folder, the one beside the media file is read.
  write_file(out("Clip.info.json"), R"({"title":"Beside"})");
  EXPECT_EQ(build()["title"], "Beside");

  write_file(meta_dir() / "Clip.info.json", "{\"title\":\"\xFF\xFE\"}");  // not UTF-8: unreadable as text
  EXPECT_EQ(build()["title"], "Beside");

  write_file(meta_dir() / "Clip.info.json", "{not json");  // readable but malformed: no second try
  EXPECT_EQ(build()["title"], "Clip");

  fs::remove(meta_dir() / "Clip.info.json");
  // A folder in place of the metadata folder's info file counts as absent, so the file beside the
  // media is read again.
  fs::create_directory(meta_dir() / "Clip.info.json");
  EXPECT_EQ(build()["title"], "Beside");
}

TEST_F(BuildDownloadMetadata, NamesTheFileWithoutItsExtensionOrUntitled) {
  struct Case {
    const char* found;
    const char* title;
  };
  // Only the last extension is dropped, and a name that is only a leading-dot part is kept whole.
  // An empty path or one ending in a separator gives the fixed fallback name.
  for (const Case& c : {Case{"/x/Clip.tar.gz", "Clip.tar"}, Case{"/x/.mp4", ".mp4"}, Case{"/x/Clip", "Clip"},
                        Case{"", "未命名"}, Case{"/x/", "未命名"}}) {
    EXPECT_EQ(build_download_metadata(c.found, meta_dir(), "u", kStart, kStart, {})["title"], c.title) << c.found;
  }
}

TEST_F(BuildDownloadMetadata, TheExtensionOrderComesBeforeThePlace) {
  write_file(meta_dir() / "Clip.webp", kWebpBytes);
  write_file(out("Clip.jpg"), kJpegBytes);
  // Names are tried by extension first and by folder second. The jpg beside the media therefore
  // beats the metadata folder's webp, and a jpg in the metadata folder then beats the one beside
  // the media.
  EXPECT_EQ(build()["thumbnailPath"], path_text(out("Clip.jpg")));
  write_file(meta_dir() / "Clip.jpg", kPngBytes);
  const auto metadata = build();
  EXPECT_EQ(metadata["thumbnailPath"], path_text(meta_dir() / "Clip.jpg"));
  // The data URL's type follows the bytes, PNG here, not the .jpg name.
  EXPECT_EQ(metadata["thumbnailDataUrl"], "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==");
}

TEST_F(BuildDownloadMetadata, InlinesThumbnailsByTheirContent) {
  struct Case {
    std::string bytes;
    std::string data_url;
  };
  // Only a full signature of one of the three kinds is inlined. Shorter or other content leaves
  // the data URL empty, while the path is still given.
  const Case cases[] = {
      {"\xFF\xD8\xFF", "data:image/jpeg;base64,/9j/"},
      {kPngBytes, "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="},
      {kWebpBytes, "data:image/webp;base64,UklGRiQAAABXRUJQVlA4IA=="},
      {"", ""},
      {"\xFF\xD8", ""},
      {"GIF89a\x01\x00\x01\x00", ""},
      {"RIFF\x24\x00\x00\x00WAVE", ""},
      {std::string("\x89PNG\r\n\x1A", 7), ""},
  };
  for (const Case& c : cases) {
    write_file(meta_dir() / "Clip.jpg", c.bytes);
    const auto metadata = build();
    EXPECT_EQ(metadata["thumbnailPath"], path_text(meta_dir() / "Clip.jpg"));
    EXPECT_EQ(metadata["thumbnailDataUrl"], c.data_url) << c.bytes.size() << " bytes";
  }
}

TEST_F(BuildDownloadMetadata, InlinesUpTo64KiBAndNoMore) {
  std::string image = kJpegBytes;
  // The image is padded to exactly kThumbnailInlineLimit bytes. Base64 turns each started group of
  // three bytes into four characters, hence (limit + 2) / 3 * 4 after the prefix; for example, 4
  // bytes would give (4 + 2) / 3 * 4 = 8 characters.
  image.resize(kThumbnailInlineLimit, 'j');
  write_file(meta_dir() / "Clip.jpg", image);
  const std::string data_url = build()["thumbnailDataUrl"];
  const std::string prefix = "data:image/jpeg;base64,/9j/";
  EXPECT_EQ(data_url.substr(0, prefix.size()), prefix);
  EXPECT_EQ(data_url.size(), std::string("data:image/jpeg;base64,").size() + (kThumbnailInlineLimit + 2) / 3 * 4);

  // One byte over the limit keeps the thumbnail path but drops the data URL.
  image.push_back('j');
  write_file(meta_dir() / "Clip.jpg", image);
  const auto metadata = build();
  EXPECT_EQ(metadata["thumbnailPath"], path_text(meta_dir() / "Clip.jpg"));
  EXPECT_EQ(metadata["thumbnailDataUrl"], "");
}

TEST_F(BuildDownloadMetadata, AThumbnailThatIsAFolderIsNoThumbnail) {
  // A folder named Clip.jpg is passed over, so the search goes on to Clip.png beside the media
  // file.
  fs::create_directory(meta_dir() / "Clip.jpg");
  write_file(out("Clip.png"), kPngBytes);
  EXPECT_EQ(build()["thumbnailPath"], path_text(out("Clip.png")));
}

TEST_F(BuildDownloadMetadata, TimesBefore1970AreZero) {
  // A start 1.5 s before the epoch becomes 0 rather than a negative or wrapped number, and the
  // other members are unaffected.
  const auto metadata = build("https://example.test/", system_clock::time_point(-1500ms));
  EXPECT_EQ(metadata["startedAt"], 0u);
  EXPECT_EQ(metadata["finishedAt"], 1'700'000'042u);
  EXPECT_EQ(metadata["title"], "Clip");
}

TEST_F(BuildDownloadMetadata, TheTitleLosesItsReorderingControlsAndTitleAndLinkAreBounded) {
  std::string long_title;
  for (int i = 0; i < 5000; ++i) long_title += "长";
  const std::string long_link = "https://example.test/?q=" + std::string(std::size_t{5000}, 'q');
  const struct {
    const char* name;
    nlohmann::json info;
    std::string title;
    std::string link;
  } cases[] = {
      {"override",
       {{"title", "Invoice-2025 \u202Efdp..desktop"}},
       "Invoice-2025 fdp..desktop",
       "https://example.test/watch?v=1"},
      {"isolates around blanks", {{"title", "\u2066 \u2067视频\u2069 "}}, "视频", "https://example.test/watch?v=1"},
      {"only controls", {{"title", "\u202E\u200F"}}, "Clip", "https://example.test/watch?v=1"},
      {"long",
       {{"title", long_title}, {"webpage_url", long_link}},
       std::string(text::first_code_points(long_title, 4095)) + "…",
       long_link.substr(0, 4095) + "…"},
  };
  for (const auto& c : cases) {
    write_file(sibling_in_dir(meta_dir(), media(), "info.json"), c.info.dump());
    const auto metadata = build();
    EXPECT_EQ(metadata["title"], c.title) << c.name;
    EXPECT_EQ(metadata["webpageUrl"], c.link) << c.name;
  }
}

TEST_F(BuildDownloadMetadata, AnInfoFileBeyondItsLimitIsNotRead) {
  std::string info = R"({"title": "Song"})";
  // Padding with spaces keeps the JSON valid, so the two writes differ only by one byte past
  // kInfoFileLimit.
  write_file(sibling_in_dir(meta_dir(), media(), "info.json"), info + std::string(kInfoFileLimit - info.size(), ' '));
  EXPECT_EQ(build()["title"], "Song") << "exactly at the limit";
  write_file(sibling_in_dir(meta_dir(), media(), "info.json"),
             info + std::string(kInfoFileLimit - info.size() + 1, ' '));
  EXPECT_EQ(build()["title"], "Clip");
}

TEST(ReportedDownloadedFile, IsTheLastLineWhenItNamesAFileOfTheStagingFolder) {
  testing::TempDir folder;
  const fs::path staging = folder.path() / ".tesmar-1-2";
  fs::create_directories(staging / "sub");
  write_file(staging / "未命名.mp4", "12345");
  write_file(staging / "sub" / "deeper.mp4", "x");
  write_file(folder.path() / "outside.mp4", "x");
  const std::string clip = (staging / "未命名.mp4").string();
  const struct {
    const char* name;
    std::string report;
    bool found;
  } cases[] = {
      {"one line", clip + "\n", true},
      {"Windows line end", clip + "\r\n", true},
      {"no line end", clip, true},
      {"the last of several", (folder.path() / "outside.mp4").string() + "\n" + clip + "\n", true},
      {"a name in yt-dlp's working folder", "未命名.mp4\n", true},
      {"a relative name that leaves it", "../outside.mp4\n", false},
      {"a file outside the staging folder", (folder.path() / "outside.mp4").string() + "\n", false},
      {"a file below it", (staging / "sub" / "deeper.mp4").string() + "\n", false},
      {"the folder itself", staging.string() + "\n", false},
      {"a file that is gone", (staging / "gone.mp4").string() + "\n", false},
      {"empty", "", false},
      {"not UTF-8", clip + "\xFF\n", false},
  };
  for (const auto& c : cases) {
    const fs::path report = folder.path() / "final-path.txt";
    write_file(report, c.report);
    // Every accepted case names the same 5-byte clip, so path and size are checked against it.
    const auto found = reported_downloaded_file(report, staging);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      EXPECT_EQ(found->path, clip) << c.name;
      EXPECT_EQ(found->size, 5u) << c.name;
    }
  }
  // A report file that does not exist gives no result.
  EXPECT_EQ(reported_downloaded_file(folder.path() / "no-report.txt", staging), std::nullopt);
}

}  // namespace
}  // namespace tesmar::downloader
