// A history database that someone else wrote. The first byte chooses the form of the rest:
//   'R'    the bytes of the database file itself;
//   other  rows of a download_history table without column types, each value a tag and its bytes:
//          'n' null, 'i' 8-byte integer, 'f' 8-byte float, 't' / 'b' a length byte and the text /
//          blob; nine values a row (the eight columns and created_at).
// The listing and a save must each answer an entry list a page can read or a readable error; a
// save that succeeds leaves at most 30 rows.
#include <sqlite3.h>

#include <cstring>

#include "fuzz_support.h"
#include "history/history_store.h"
#include "json/json_text.h"

namespace {

using namespace tesmar;
namespace fs = std::filesystem;

class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  char tag() { return take(1).front(); }
  // `count` is at most 255; past the end come zero bytes.
  std::string_view take(std::size_t count) {
    static constexpr char kZeros[256] = {};
    if (bytes_.size() < count) {
      exhausted_ = true;
      return std::string_view(kZeros, count);
    }
    const auto part = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return part;
  }
  bool exhausted() const { return exhausted_; }

 private:
  std::string_view bytes_;
  bool exhausted_ = false;
};

void bind_value(sqlite3_stmt* statement, int position, Input& in) {
  switch (in.tag()) {
    case 'i': {
      std::int64_t value = 0;
      std::memcpy(&value, in.take(8).data(), 8);
      sqlite3_bind_int64(statement, position, value);
      break;
    }
    case 'f': {
      double value = 0;
      std::memcpy(&value, in.take(8).data(), 8);
      sqlite3_bind_double(statement, position, value);
      break;
    }
    case 't': {
      const auto text = in.take(static_cast<unsigned char>(in.tag()));
      sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    case 'b': {
      const auto blob = in.take(static_cast<unsigned char>(in.tag()));
      sqlite3_bind_blob(statement, position, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      break;
    }
    default:
      sqlite3_bind_null(statement, position);
  }
}

void write_rows(const fs::path& db_path, std::string_view bytes) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  sqlite3_exec(db,
               "CREATE TABLE download_history (id PRIMARY KEY, title, webpage_url, thumbnail_path, "
               "thumbnail_data_url, started_at, finished_at, path, created_at); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO download_history VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)", -1,
                     &insert, nullptr);
  Input in(bytes);
  while (insert != nullptr && !in.empty()) {
    for (int position = 1; position <= 9; ++position) bind_value(insert, position, in);
    if (in.exhausted()) break;
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void check_listing(const fs::path& db_path, bool after_save) {
  const auto entries = history::list_history_entries(db_path);
  if (!entries) {
    fuzz::check(fuzz::is_json_text(json::quote(entries.error())), "a listing error is readable text");
    return;
  }
  fuzz::check(fuzz::is_json_text(history::serialize_history_entries(*entries)), "the listing is JSON");
  if (after_save) fuzz::check(entries->size() <= history::kHistoryLimit, "a save keeps at most 30 rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data, size);
  const fs::path db_path = fuzz::fresh_scratch_dir() / "download-history.sqlite3";
  if (input.front() == 'R') {
    fuzz::write_file(db_path, input.substr(1));
  } else {
    write_rows(db_path, input.substr(1));
  }

  check_listing(db_path, false);
  const history::HistoryEntry entry{"dl-9-1", "标题", "https://example.test/v", "", "", 1, 2, "/tmp/v.mp4"};
  const Status saved = history::save_history_entry(db_path, entry);
  if (!saved) {
    fuzz::check(fuzz::is_json_text(json::quote(saved.error())), "a save error is readable text");
  }
  check_listing(db_path, static_cast<bool>(saved));
  return 0;
}
