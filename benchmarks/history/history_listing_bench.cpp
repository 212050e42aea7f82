// Times the answer of list_download_history (listing and JSON) for a full history whose sites
// sent titles of 10 MiB, and prints the database's size (goal: under 50 ms, a few hundred KB).
// It also times rows that carry the largest thumbnail that is inlined (goal: milliseconds, an
// answer of a few MB at most), and rows that an earlier version stored with thumbnails of 2 MiB
// (goal: as fast, the thumbnails left out). For comparison it times (three runs) rows whose
// titles an earlier version stored unbounded.
//
// history_listing_bench [runs]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "history/sqlite_db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tesmar;

constexpr std::size_t kTitleBytes = std::size_t{10} * 1024 * 1024;

std::string site_title() {
  std::string title;
  title.reserve(kTitleBytes);
  while (title.size() + 6 <= kTitleBytes) title += "标题";
  return title;
}

history::HistoryEntry entry_number(int n, const std::string& title, const std::string& thumbnail) {
  const std::string id = "dl-1-" + std::to_string(n);
  return {id, title, "https://example.test/" + id, "/meta/" + id + ".jpg", thumbnail,
          1,  2,     "/downloads/" + id + ".mp4"};
}

// The median time of `runs` listings with their JSON, in milliseconds; the answer's size aside.
double median_listing_ms(const fs::path& db, int runs, std::size_t& answer_bytes) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto entries = history::list_history_entries(db);
    if (!entries) {
      std::fprintf(stderr, "listing failed: %s\n", entries.error().c_str());
      std::exit(1);
    }
    answer_bytes = history::serialize_history_entries(*entries).size();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void save_all(const fs::path& db, const std::string& title, const std::string& thumbnail) {
  for (int n = 1; n <= history::kHistoryLimit; ++n) {
    if (auto saved = history::save_history_entry(db, entry_number(n, title, thumbnail)); !saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
      std::exit(1);
    }
  }
}

// Writes `value` into `column` of every row, past the bounds of the store.
void store_as_earlier_version(const fs::path& db_path, const std::string& column, const std::string& value) {
  auto db = history::sqlite::Connection::open(db_path.string());
  auto update = db->prepare("UPDATE download_history SET " + column + " = ?1");
  if (!update || !update->bind_text(1, value) || !update->run()) {
    std::fprintf(stderr, "update of %s failed\n", column.c_str());
    std::exit(1);
  }
}

void report(const char* name, const fs::path& db, int runs) {
  std::size_t answer_bytes = 0;
  const double ms = median_listing_ms(db, runs, answer_bytes);
  std::printf("%-52s %8.2f ms  answer %9zu bytes  database %10ju bytes\n", name, ms, answer_bytes,
              static_cast<std::uintmax_t>(fs::file_size(db)));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const fs::path folder = fs::temp_directory_path() / ("tesmar-history-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string title = site_title();

  const fs::path bounded = folder / "bounded.sqlite3";
  save_all(bounded, title, "");
  report("30 rows, titles of 10 MiB as sent", bounded, runs);

  const std::string prefix = "data:image/jpeg;base64,";
  const fs::path thumbnails = folder / "thumbnails.sqlite3";
  save_all(thumbnails, title, prefix + std::string(history::kThumbnailDataUrlLimit - prefix.size(), 'A'));
  report("30 rows with the largest inlined thumbnails", thumbnails, runs);

  // As an earlier version stored them: thumbnails of up to 2 MiB inline.
  const fs::path old_thumbnails = folder / "old-thumbnails.sqlite3";
  save_all(old_thumbnails, title, "");
  store_as_earlier_version(old_thumbnails, "thumbnail_data_url",
                           prefix + std::string(std::size_t{2} * 1024 * 1024 / 3 * 4, 'A'));
  report("30 rows with 2 MiB thumbnails of an earlier version", old_thumbnails, runs);

  // As an earlier version stored them: the whole titles in the file.
  const fs::path unbounded = folder / "unbounded.sqlite3";
  save_all(unbounded, "", "");
  store_as_earlier_version(unbounded, "title", title);
  report("30 rows stored unbounded by an earlier version", unbounded, 3);

  fs::remove_all(folder);
  return 0;
}
