/*
 * Keeps the download history in an SQLite file inside the local data directory. Each public call
 * opens its own connection through open_history_db, which creates the folder, table and index,
 * limits permissions and sets a busy timeout. Saving runs an upsert and then a prune inside one
 * deferred transaction, rolled back on failure; listing reads every row, newest first. Texts are
 * bounded both when they are written and when they are read, and serialize_history_entry writes
 * the camelCase keys that history_entry_from_meta reads.
 */
#include "history/history_store.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "config/app_config.h"
#include "history/sqlite_db.h"
#include "json/json_text.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "util/text.h"

namespace tesmar::history {
namespace {

constexpr std::string_view kDatabaseFileName = "download-history.sqlite3";
constexpr std::string_view kHistoryErrorEvent = "download-history-error";

constexpr const char* kCreateHistoryTableSql =
    "CREATE TABLE IF NOT EXISTS download_history (\n            id TEXT PRIMARY KEY,\n            title TEXT NOT "
    "NULL,\n            webpage_url TEXT NOT NULL,\n            thumbnail_path TEXT NOT NULL,\n            "
    "thumbnail_data_url TEXT NOT NULL,\n            started_at INTEGER NOT NULL,\n            finished_at INTEGER "
    "NOT NULL,\n            path TEXT NOT NULL,\n            created_at INTEGER NOT NULL\n        );";

// The listing's order, and the columns that lie behind the thumbnail in a row: a listing finds
// them here and never walks through a large thumbnail that it leaves out.
constexpr const char* kCreateHistoryIndexSql =
    "CREATE INDEX IF NOT EXISTS download_history_listing\n"
    "    ON download_history (created_at, started_at, finished_at, path);";

// The thumbnail's data URL is read apart, only when it is within its limit; here only its type.
constexpr std::string_view kSelectHistorySql =
    "SELECT id, title, webpage_url, thumbnail_path, typeof(thumbnail_data_url) AS thumbnail_data_url,\n"
    "       started_at, finished_at, path, rowid\n"
    "  FROM download_history ORDER BY created_at DESC";
// These are column positions in kSelectHistorySql and must change whenever its column list
// changes.
constexpr int kThumbnailColumn = 4;
constexpr int kRowidColumn = 8;

// created_at is a sequence number: one above the largest in the table, so a rewritten entry
// moves to the top.
constexpr std::string_view kUpsertHistorySql =
    "INSERT INTO download_history (\n                id, title, webpage_url, thumbnail_path, thumbnail_data_url,\n "
    "               started_at, finished_at, path, created_at\n            )\n            VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8,\n                (SELECT COALESCE(MAX(created_at), 0) + 1 FROM download_history))\n   "
    "         ON CONFLICT(id) DO UPDATE SET\n                title = excluded.title,\n                "
    "webpage_url = excluded.webpage_url,\n                thumbnail_path = excluded.thumbnail_path,\n           "
    "     thumbnail_data_url = excluded.thumbnail_data_url,\n                started_at = excluded.started_at,\n "
    "               finished_at = excluded.finished_at,\n                path = excluded.path,\n                "
    "created_at = excluded.created_at";

// OFFSET skips the newest kHistoryLimit rows and LIMIT -1 takes all the rest. With a limit of 500
// and 503 rows, the three rows with the lowest created_at are deleted.
constexpr std::string_view kPruneHistorySql =
    "DELETE FROM download_history WHERE id IN (\n                SELECT id FROM download_history ORDER BY "
    "created_at DESC LIMIT -1 OFFSET ?1\n            )";

Failure<std::string> fail_with(std::string_view prefix, std::string reason) {
  return fail(std::string(prefix) + std::move(reason));
}

// The folder and the file are the user's own, also when an earlier version made them readable
// by others.
Result<sqlite::Connection> open_history_db(const std::filesystem::path& db_path) {
  // A bare file name has no parent path, and in that case no folder is created or restricted.
  if (db_path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(db_path.parent_path(), error);
    if (error) return fail_with("无法创建下载数据目录: ", platform::os_error_text(error.value()));
    platform::restrict_to_owner(db_path.parent_path());
  }
  const std::string path_text = platform::path_to_text(db_path);
  // A path that does not survive a round trip through text would make SQLite open a different file
  // from the one whose permissions are restricted below.
  if (platform::path_from_text(path_text) != db_path) {
    return fail_with("无法打开下载历史数据库: ", "path is not valid UTF-8: " + path_text);
  }
  auto db = sqlite::Connection::open(path_text);
  if (!db) return fail_with("无法打开下载历史数据库: ", std::move(db).error());
  // Before anything is written: SQLite gives its journal the database file's permissions.
  platform::restrict_to_owner(db_path);
  // While another connection holds a lock, SQLite retries for up to kHistoryBusyTimeoutMs before a
  // statement fails as busy.
  if (auto set = db->set_busy_timeout(kHistoryBusyTimeoutMs); !set) {
    return fail_with("下载历史数据库忙超时设置失败: ", std::move(set).error());
  }
  // Both statements use IF NOT EXISTS, so running them on every open leaves an existing table and
  // index as they are.
  for (const char* sql : {kCreateHistoryTableSql, kCreateHistoryIndexSql}) {
    if (auto created = db->execute_batch(sql); !created) {
      return fail_with("下载历史数据库初始化失败: ", std::move(created).error());
    }
  }
  return db;
}

Result<std::int64_t> as_signed(std::uint64_t value) {
  // SQLite stores signed integers, so a time above INT64_MAX makes the save fail instead of being
  // stored as a negative number.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail("value " + std::to_string(value) + " does not fit a signed 64-bit integer");
  }
  return static_cast<std::int64_t>(value);
}

// Rows stored before texts were bounded are bounded when they are listed.
void bound_texts(HistoryEntry& entry) {
  for (std::string* text : {&entry.title, &entry.webpage_url, &entry.thumbnail_path, &entry.path}) {
    // Each text is shortened to kHistoryTextLimit. An oversized data URL is dropped entirely
    // rather than cut.
    if (text->size() > kHistoryTextLimit) *text = text::shortened(*text, kHistoryTextLimit);
  }
  if (entry.thumbnail_data_url.size() > kThumbnailDataUrlLimit) entry.thumbnail_data_url.clear();
}

Status upsert_entry(sqlite::Connection& db, HistoryEntry entry) {
  bound_texts(entry);
  // With created_at values 1 to 7 already in the table, the entry written gets 8, whether its id
  // is new or already present.
  auto statement = db.prepare(kUpsertHistorySql);
  if (!statement) return fail(std::move(statement).error());
  const auto started_at = as_signed(entry.started_at);
  if (!started_at) return fail(started_at.error());
  const auto finished_at = as_signed(entry.finished_at);
  if (!finished_at) return fail(finished_at.error());
  // The whole list is built first, so every bind runs before any result is checked, and the first
  // failure in order is the one reported.
  for (const Status& bound : {
           statement->bind_text(1, entry.id),
           statement->bind_text(2, entry.title),
           statement->bind_text(3, entry.webpage_url),
           statement->bind_text(4, entry.thumbnail_path),
           statement->bind_text(5, entry.thumbnail_data_url),
           statement->bind_int64(6, *started_at),
           statement->bind_int64(7, *finished_at),
           statement->bind_text(8, entry.path),
       }) {
    if (!bound) return fail(bound.error());
  }
  return statement->run();
}

Status prune_entries(sqlite::Connection& db) {
  auto statement = db.prepare(kPruneHistorySql);
  if (!statement) return fail(std::move(statement).error());
  if (auto bound = statement->bind_int64(1, kHistoryLimit); !bound) return bound;
  return statement->run();
}

// Runs inside an open transaction; the caller rolls back whatever this leaves uncommitted.
Status write_and_commit(sqlite::Connection& db, const HistoryEntry& entry) {
  // The upsert comes before the prune, so the entry just written holds the newest created_at and
  // is among the rows the prune keeps, as long as kHistoryLimit is at least 1.
  if (auto written = upsert_entry(db, entry); !written) return fail_with("下载历史写入失败: ", written.error());
  if (auto pruned = prune_entries(db); !pruned) return fail_with("下载历史清理失败: ", pruned.error());
  if (auto committed = db.execute_batch("COMMIT"); !committed) {
    return fail_with("下载历史提交失败: ", committed.error());
  }
  return {};
}

// The data URL of the row's thumbnail when it is within its limit, else "".
Result<std::string> read_thumbnail_data_url(sqlite::Connection& db, sqlite::Statement& row) {
  constexpr const char* kColumn = "thumbnail_data_url";
  // Column 4 holds typeof() of the data URL. Only "text" is accepted, so a blob in that cell fails
  // the whole listing.
  auto type = row.column_text(kThumbnailColumn);
  if (!type) return fail(std::move(type).error());
  if (*type != "text") return fail(sqlite::column_type_error_text(*type, kThumbnailColumn, kColumn, "text"));
  const auto rowid = row.column_int64(kRowidColumn);
  if (!rowid) return fail(rowid.error());
  // The cell is read by rowid with kThumbnailDataUrlLimit as its bound. An empty optional yields
  // an empty string instead of a failure.
  auto value = db.value_up_to("download_history", kColumn, *rowid, kThumbnailDataUrlLimit);
  if (!value) return fail(std::move(value).error());
  if (!*value) return std::string();
  if (!text::is_valid_utf8(**value)) return fail(sqlite::invalid_utf8_text(kThumbnailColumn, kColumn));
  return std::move(**value);
}

Result<HistoryEntry> read_entry(sqlite::Connection& db, sqlite::Statement& row) {
  HistoryEntry entry;
  // These indexes follow kSelectHistorySql: 0 to 3 and 7 are texts, 5 and 6 are the times, 4 is
  // the thumbnail's type and 8 is the rowid.
  const std::pair<int, std::string*> texts[] = {
      {0, &entry.id}, {1, &entry.title}, {2, &entry.webpage_url}, {3, &entry.thumbnail_path}, {7, &entry.path},
  };
  for (const auto& [index, field] : texts) {
    auto value = row.column_text(index);
    if (!value) return fail(std::move(value).error());
    *field = std::move(*value);
  }
  auto data_url = read_thumbnail_data_url(db, row);
  if (!data_url) return fail(std::move(data_url).error());
  entry.thumbnail_data_url = std::move(*data_url);
  const std::pair<int, std::uint64_t*> times[] = {{5, &entry.started_at}, {6, &entry.finished_at}};
  for (const auto& [index, field] : times) {
    const auto value = row.column_int64(index);
    if (!value) return fail(value.error());
    *field = static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 0));
  }
  bound_texts(entry);
  return entry;
}

Result<std::vector<HistoryEntry>> read_all_entries(sqlite::Connection& db) {
  auto statement = db.prepare(kSelectHistorySql);
  if (!statement) return fail(std::move(statement).error());
  std::vector<HistoryEntry> entries;
  for (;;) {
    const auto row = statement->step();
    if (!row) return fail(row.error());
    // A false step result means the rows are exhausted, and the entries read so far, newest first,
    // are returned. A single row that fails to read fails the whole listing.
    if (!*row) return entries;
    auto entry = read_entry(db, *statement);
    if (!entry) return fail(std::move(entry).error());
    entries.push_back(std::move(*entry));
  }
}

std::string text_member(const nlohmann::json& metadata, const char* key) {
  // Metadata that is not an object, a missing key, or a value that is not a string all give "", so
  // a partial record can still be saved.
  if (!metadata.is_object()) return {};
  const auto member = metadata.find(key);
  return member != metadata.end() && member->is_string() ? member->get<std::string>() : std::string();
}

std::uint64_t seconds_member(const nlohmann::json& metadata, const char* key) {
  if (!metadata.is_object()) return 0;
  const auto member = metadata.find(key);
  // Floating-point and non-numeric values count as 0. Unsigned values pass unchanged, and negative
  // signed ones clamp to 0, so -5 gives 0.
  if (member == metadata.end() || !member->is_number_integer()) return 0;
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(member->get<std::int64_t>(), 0));
}

}  // namespace

// This uses the same config::app_local_data_dir as the metadata folders, so the database sits
// beside "download-meta".
Result<std::filesystem::path> history_db_path(const shell::AppHandle&) {
  auto dir = config::app_local_data_dir();
  if (!dir) return fail_with("无法定位本地数据目录: ", std::move(dir).error());
  return *dir / std::string(kDatabaseFileName);
}

Result<std::vector<HistoryEntry>> list_history_entries(const std::filesystem::path& db_path) {
  auto db = open_history_db(db_path);
  if (!db) return fail(std::move(db).error());
  auto entries = read_all_entries(*db);
  if (!entries) return fail_with("下载历史读取失败: ", std::move(entries).error());
  return entries;
}

Status save_history_entry(const std::filesystem::path& db_path, const HistoryEntry& entry) {
  auto db = open_history_db(db_path);
  if (!db) return fail(std::move(db).error());
  // BEGIN DEFERRED takes no lock until the upsert runs, so any wait on a busy database happens
  // inside write_and_commit, under the busy timeout.
  if (auto begun = db->execute_batch("BEGIN DEFERRED"); !begun) {
    return fail_with("下载历史事务启动失败: ", std::move(begun).error());
  }
  Status saved = write_and_commit(*db, entry);
  // The in_transaction check skips the rollback after a successful COMMIT or when SQLite has
  // already ended the transaction. The rollback's own result is ignored so that the first error is
  // the one returned.
  if (!saved && db->in_transaction()) (void)db->execute_batch("ROLLBACK");
  return saved;
}

HistoryEntry history_entry_from_meta(std::string_view id, const nlohmann::json& metadata, std::string_view path) {
  return HistoryEntry{
      .id = std::string(id),
      .title = text_member(metadata, "title"),
      .webpage_url = text_member(metadata, "webpageUrl"),
      .thumbnail_path = text_member(metadata, "thumbnailPath"),
      .thumbnail_data_url = text_member(metadata, "thumbnailDataUrl"),
      .started_at = seconds_member(metadata, "startedAt"),
      .finished_at = seconds_member(metadata, "finishedAt"),
      .path = std::string(path),
  };
}

void record_download_history(const shell::AppHandle& app, std::string_view id, const nlohmann::json& metadata,
                             const std::filesystem::path& file_path) {
  const HistoryEntry entry = history_entry_from_meta(id, metadata, platform::path_to_text(file_path));
  auto db_path = history_db_path(app);
  // A missing data directory and a failed save end the same way: the error text goes out as a JSON
  // string on "download-history-error", and the caller gets nothing back.
  Status saved = db_path ? save_history_entry(*db_path, entry) : Status(fail(std::move(db_path).error()));
  if (!saved) (void)app->emit_event(kHistoryErrorEvent, json::quote(saved.error()));
}

// Writes the camelCase keys that history_entry_from_meta reads, plus id and path. The times go out
// as bare unsigned integers.
std::string serialize_history_entry(const HistoryEntry& entry) {
  std::string out = "{\"id\":";
  json::append_quoted(out, entry.id);
  out += ",\"title\":";
  json::append_quoted(out, entry.title);
  out += ",\"webpageUrl\":";
  json::append_quoted(out, entry.webpage_url);
  out += ",\"thumbnailPath\":";
  json::append_quoted(out, entry.thumbnail_path);
  out += ",\"thumbnailDataUrl\":";
  json::append_quoted(out, entry.thumbnail_data_url);
  out += ",\"startedAt\":" + std::to_string(entry.started_at);
  out += ",\"finishedAt\":" + std::to_string(entry.finished_at);
  out += ",\"path\":";
  json::append_quoted(out, entry.path);
  out += '}';
  return out;
}

std::string serialize_history_entries(const std::vector<HistoryEntry>& entries) {
  std::string out = "[";
  for (const HistoryEntry& entry : entries) {
    // A size above 1 means an entry already follows "[", so commas appear only between entries,
    // and an empty list gives "[]".
    if (out.size() > 1) out += ',';
    out += serialize_history_entry(entry);
  }
  out += ']';
  return out;
}

}  // namespace tesmar::history
