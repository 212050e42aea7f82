// What a finished download leaves behind: an info file, a thumbnail, the media file's name (any
// bytes) and the request's link, given as parts of the input separated by "\n#--#\n". The metadata always has its
// six members, goes to the page as JSON and into the history as an entry.
#include <algorithm>
#include <array>
#include <chrono>

#include "downloader/finished_download.h"
#include "downloader/media_file_name.h"
#include "fuzz_support.h"
#include "history/history_store.h"
#include "platform/paths.h"
#include "util/text.h"

namespace {

using namespace tesmar;
namespace fs = std::filesystem;

// A file name from the input, as a folder listing could hold it.
std::string media_file_name(std::string_view bytes) {
  std::string name(bytes.substr(0, 200));
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\0', '_');
  if (name.empty() || name == "." || name == "..") return "Clip.mp4";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split(fuzz::as_text(data, size), "\n#--#\n", 4);
  const fs::path dir = fuzz::fresh_scratch_dir();
  const fs::path meta_dir = dir / "meta";
  const fs::path out_dir = dir / "out";
  fs::create_directories(meta_dir);
  fs::create_directories(out_dir);
  const fs::path found = out_dir / media_file_name(parts[2]);

  // The size picks where each file lies and the thumbnail's extension, so all places get tried.
  constexpr std::array<std::string_view, 4> kExtensions{"jpg", "jpeg", "webp", "png"};
  const bool info_beside = (size & 1) != 0;
  const bool thumbnail_beside = (size & 2) != 0;
  const std::string_view extension = kExtensions[(size >> 2) % kExtensions.size()];
  fuzz::write_file(info_beside ? downloader::sibling_in_dir(out_dir, found, "info.json")
                               : downloader::sibling_in_dir(meta_dir, found, "info.json"),
                   parts[0]);
  if (!parts[1].empty()) {
    fuzz::write_file(thumbnail_beside ? downloader::sibling_in_dir(out_dir, found, extension)
                                      : downloader::sibling_in_dir(meta_dir, found, extension),
                     parts[1]);
  }

  const auto now = std::chrono::system_clock::now();
  // The link comes from the page's request, which the bridge has read as UTF-8.
  const std::string link = text::utf8_lossy(parts[3]);
  const nlohmann::json metadata =
      downloader::build_download_metadata(found.native(), meta_dir, link, now - std::chrono::seconds(5), now, {});
  fuzz::check(metadata.size() == 6, "six members");
  for (const char* key : {"title", "webpageUrl", "thumbnailPath", "thumbnailDataUrl"}) {
    fuzz::check(metadata.contains(key) && metadata[key].is_string(), "the texts are strings");
    fuzz::check(text::is_valid_utf8(metadata[key].get_ref<const std::string&>()), "the texts are UTF-8");
  }
  for (const char* key : {"startedAt", "finishedAt"}) {
    fuzz::check(metadata.contains(key) && metadata[key].is_number_unsigned(), "the times are whole seconds");
  }
  const std::string& data_url = metadata["thumbnailDataUrl"].get_ref<const std::string&>();
  fuzz::check(data_url.empty() || data_url.starts_with("data:image/"), "a thumbnail is inlined as an image");
  fuzz::check(data_url.size() <= history::kThumbnailDataUrlLimit, "an inlined thumbnail stays within its limit");
  fuzz::check(fuzz::is_json_text(metadata.dump()), "the probe's info is JSON");

  const std::string& title = metadata["title"].get_ref<const std::string&>();
  fuzz::check(text::code_point_count(title) <= history::kHistoryTextLimit, "the title is bounded");
  fuzz::check(
      text::code_point_count(metadata["webpageUrl"].get_ref<const std::string&>()) <= history::kHistoryTextLimit,
      "the link is bounded");
  fuzz::check(text::without_bidi_controls(title) == title, "no control reorders the title");

  // The name the file takes in the output folder.
  const std::string name = downloader::media_file_name(title, "mp4");
  fuzz::check(text::is_valid_utf8(name), "the name is UTF-8");
  fuzz::check(name.ends_with(".mp4") && name.size() > 4, "the name has a stem and the mode's extension");
  fuzz::check(name.size() - 4 <= downloader::kTitleBytesInFileName, "the name fits a file system");
  fuzz::check(text::without_bidi_controls(name) == name, "no control reorders the name");
  fuzz::check(name.front() != '.' && name.find('/') == std::string::npos && name.find('\\') == std::string::npos,
              "the name is one visible file in the folder");
  fuzz::check(std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
              "no control character in the name");

  const auto entry = history::history_entry_from_meta("dl-1-1", metadata, platform::path_to_text(found));
  fuzz::check(fuzz::is_json_text(history::serialize_history_entry(entry)), "the history entry is JSON");
  return 0;
}
