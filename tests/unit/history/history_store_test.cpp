/*
 * Tests the SQLite download history. save_history_entry writes or replaces one row and keeps at
 * most kHistoryLimit entries, and list_history_entries reads them newest first with texts and
 * thumbnails bounded. record_download_history turns a metadata object into a saved entry and
 * reports failures as a download-history-error event. list_download_history answers through
 * invoke_handler. The fixture keeps the database in a temporary data folder and opens separate
 * connections to plant rows, damage the table and hold the write lock. A helper program is killed
 * mid-run to show that committed saves survive.
 */
#include "history/history_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "app/invoke_handler.h"
#include "history/sqlite_db.h"
#include "platform/process.h"
#include "shell/headless/headless_app.h"
#include "support/scoped_test_env.h"
#include "util/text.h"

namespace tesmar::history {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Entry n has the id dl-1-n and times and path derived from n, so any listed row can be compared
// with entry_number of its own number.
HistoryEntry entry_number(std::uint64_t n) {
  const std::string id = "dl-1-" + std::to_string(n);
  return HistoryEntry{id,
                      "Title " + id,
                      "https://example.test/" + id,
                      "",
                      "",
                      1'700'000'000 + n,
                      1'700'000'100 + n,
                      "/downloads/" + id + ".mp4"};
}

std::vector<std::string> ids_of(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> ids;
  for (const HistoryEntry& entry : entries) ids.push_back(entry.id);
  return ids;
}

class HistoryStore : public ::testing::Test {
 protected:
  fs::path data_dir() const { return folder_.path() / "app.tesmar.desktop"; }
  fs::path db_path() const { return data_dir() / "download-history.sqlite3"; }

  // A second connection, as another writer would hold it.
  sqlite::Connection other_connection() {
    // Each call opens its own connection with a 5000 ms busy timeout, so it waits on a lock held
    // elsewhere instead of failing at once.
    auto db = sqlite::Connection::open(db_path().string());
    EXPECT_TRUE(db.has_value());
    EXPECT_TRUE(db->set_busy_timeout(5000));
    return std::move(*db);
  }

  // Runs SQL on a separate connection, past the store's own checks, to plant rows or damage the
  // table.
  void run_sql(const char* sql) {
    auto db = other_connection();
    const Status done = db.execute_batch(sql);
    ASSERT_TRUE(done) << done.error();
  }

  void save(const HistoryEntry& entry) {
    const Status saved = save_history_entry(db_path(), entry);
    ASSERT_TRUE(saved) << saved.error();
  }

  std::vector<std::string> listed_ids() {
    auto entries = list_history_entries(db_path());
    EXPECT_TRUE(entries.has_value()) << entries.error();
    // A failed listing yields a single "<failed>" id, so the caller's comparison fails too.
    return entries ? ids_of(*entries) : std::vector<std::string>{"<failed>"};
  }

  testing::TempDir folder_;
};

// Plants a row with id 'held' whose created_at is one above the current maximum, so it lists as
// the newest. Its nine values follow the column order id, title, webpage_url, thumbnail_path,
// thumbnail_data_url, started_at, finished_at, path, created_at.
constexpr const char* kInsertHeldRow =
    "INSERT INTO download_history VALUES ('held', 't', 'u', '', '', 1, 1, 'p', "
    "(SELECT COALESCE(MAX(created_at), 0) + 1 FROM download_history));";

TEST_F(HistoryStore, AListingBeforeAnyDownloadCreatesTheFolderTheFileAndAnEmptyTable) {
  // Listing a database that does not yet exist creates its folder, file and table, and answers an
  // empty list that serializes as [].
  const auto entries = list_history_entries(db_path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_TRUE(entries->empty());
  EXPECT_EQ(serialize_history_entries(*entries), "[]");
  EXPECT_TRUE(fs::is_regular_file(db_path()));
  // This query fails if the table or its created_at column is missing.
  run_sql("SELECT id, created_at FROM download_history;");
}

TEST_F(HistoryStore, The31stSaveRemovesTheOldestEntry) {
  // After 31 saves, 30 entries remain newest first, and dl-1-1 is the one removed.
  for (std::uint64_t n = 1; n <= 31; ++n) save(entry_number(n));
  std::vector<std::string> expected;
  for (std::uint64_t n = 31; n >= 2; --n) expected.push_back("dl-1-" + std::to_string(n));
  EXPECT_EQ(listed_ids(), expected);
}

TEST_F(HistoryStore, WritingAnExistingIdReplacesItAndMovesItToTheTop) {
  for (std::uint64_t n = 1; n <= 3; ++n) save(entry_number(n));
  // Saving an existing id replaces every field and makes that row the newest, even though its own
  // times are the smallest.
  HistoryEntry rewritten{"dl-1-1", "New", "https://example.test/new", "/meta/a.jpg", "data:image/jpeg;base64,/9j/",
                         5,        6,     "/downloads/new.mp4"};
  save(rewritten);
  const auto entries = list_history_entries(db_path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_EQ(ids_of(*entries), (std::vector<std::string>{"dl-1-1", "dl-1-3", "dl-1-2"}));
  EXPECT_EQ(serialize_history_entry(entries->front()), serialize_history_entry(rewritten));
}

// A site may send a title of megabytes; the database and every later listing keep a few thousand
// characters of it.
TEST_F(HistoryStore, TitlesLinksAndPathsAreStoredAndListedBounded) {
  std::string huge;
  for (int i = 0; i < 1'000'000; ++i) huge += "长";  // 3 MB of UTF-8
  HistoryEntry entry = entry_number(1);
  entry.title = huge;
  entry.webpage_url = "https://example.test/?q=" + std::string(std::size_t{5000}, 'q');
  entry.thumbnail_path = "/meta/" + huge + ".jpg";
  entry.path = "/downloads/" + huge;
  save(entry);

  const auto entries = list_history_entries(db_path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  const HistoryEntry& listed = entries->front();
  // Each of the four texts is cut to exactly kHistoryTextLimit code points, the last of them an
  // ellipsis.
  for (const std::string* text : {&listed.title, &listed.webpage_url, &listed.thumbnail_path, &listed.path}) {
    EXPECT_EQ(text::code_point_count(*text), kHistoryTextLimit);
    EXPECT_TRUE(text->ends_with("…"));
  }
  EXPECT_EQ(listed.title, std::string(text::first_code_points(huge, kHistoryTextLimit - 1)) + "…");
  EXPECT_LT(fs::file_size(db_path()), std::uintmax_t{200'000}) << "the megabytes never reached the file";

  // A row written before texts were bounded is bounded when it is listed.
  run_sql(("UPDATE download_history SET title = '" + huge + "';").c_str());
  const auto relisted = list_history_entries(db_path());
  ASSERT_TRUE(relisted.has_value()) << relisted.error();
  EXPECT_EQ(relisted->front().title, listed.title);

  HistoryEntry short_entry = entry_number(2);
  short_entry.title = std::string(kHistoryTextLimit, 't');  // exactly at the limit: kept whole
  save(short_entry);
  EXPECT_EQ(list_history_entries(db_path())->front().title, short_entry.title);
}

// Earlier versions inlined thumbnails of up to 2 MiB: thirty of them made every listing hold the
// page up for seconds and answer 84 MB.
TEST_F(HistoryStore, ThumbnailsBeyondTheirLimitAreNeitherStoredNorListed) {
  const std::string prefix = "data:image/jpeg;base64,";
  // A data URL of exactly kThumbnailDataUrlLimit characters is stored whole, while one character
  // more is stored as an empty string, as the length query shows.
  const std::string at_limit = prefix + std::string(kThumbnailDataUrlLimit - prefix.size(), 'A');
  HistoryEntry kept = entry_number(1);
  kept.thumbnail_data_url = at_limit;
  save(kept);
  HistoryEntry too_long = entry_number(2);
  too_long.thumbnail_data_url = at_limit + "A";
  save(too_long);
  {
    auto db = other_connection();
    auto stored = db.prepare("SELECT length(thumbnail_data_url) FROM download_history WHERE id = 'dl-1-2'");
    ASSERT_TRUE(stored) << stored.error();
    const auto row = stored->step();
    ASSERT_TRUE(row && *row);
    const auto stored_length = stored->column_int64(0);
    ASSERT_TRUE(stored_length);
    EXPECT_EQ(*stored_length, 0) << "the data URL beyond the limit never reached the file";
  }

  // Fills the table to 30 rows before oversized data URLs are planted directly.
  for (std::uint64_t n = 3; n <= 30; ++n) save(entry_number(n));
  // As an earlier version stored them: 2 MiB of image in every row but the first.
  run_sql(
      "UPDATE download_history SET thumbnail_data_url = 'data:image/png;base64,' || "
      "replace(hex(zeroblob(1398102)), '0', 'A') WHERE id != 'dl-1-1';");
  // Listing drops the planted oversized URLs, so every row but dl-1-1 lists with an empty data
  // URL. The answer stays within the at-limit URL plus 256 characters a row.
  const auto entries = list_history_entries(db_path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 30u);
  for (const HistoryEntry& entry : *entries) {
    // substr(5) skips the "dl-1-" prefix; "dl-1-30" gives 30.
    const std::uint64_t n = std::stoull(entry.id.substr(5));
    HistoryEntry expected = entry_number(n);
    if (n == 1) expected.thumbnail_data_url = at_limit;
    EXPECT_EQ(serialize_history_entry(entry), serialize_history_entry(expected));
  }
  EXPECT_EQ(entries->front().id, "dl-1-30");
  EXPECT_LT(serialize_history_entries(*entries).size(), at_limit.size() + 30 * 256) << "the answer stays small";
}

// An earlier version's listing and writes go on working on a database this one has used.
TEST_F(HistoryStore, TheDatabaseStaysTheOneEarlierVersionsRead) {
  save(entry_number(1));
  save(entry_number(2));
  ASSERT_EQ(listed_ids(), (std::vector<std::string>{"dl-1-2", "dl-1-1"}));
  run_sql(kInsertHeldRow);
  auto db = other_connection();
  // A plain query ordered by created_at, run without the store's code, must give the same order as
  // list_history_entries, the planted row included.
  auto listing = db.prepare(
      "SELECT id, title, webpage_url, thumbnail_path, thumbnail_data_url,\n                    started_at, "
      "finished_at, path\n             FROM download_history ORDER BY created_at DESC");
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> ids;
  for (auto row = listing->step(); row && *row; row = listing->step()) {
    auto id = listing->column_text(0);
    // An unreadable id is pushed as its error text so that it shows in the mismatch.
    ids.push_back(id ? *id : id.error());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"held", "dl-1-2", "dl-1-1"}));
  EXPECT_EQ(listed_ids(), ids);
}

TEST_F(HistoryStore, TheDataFolderAndTheDatabaseAreTheOwnersOnly) {
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions(); };
  save(entry_number(1));
  EXPECT_EQ(mode(data_dir()), fs::perms(0700));
  EXPECT_EQ(mode(db_path()), fs::perms(0600));

  // As an earlier version left them: tightened at the next use.
  fs::permissions(data_dir(), fs::perms(0755));
  fs::permissions(db_path(), fs::perms(0644));
  ASSERT_EQ(listed_ids(), std::vector<std::string>{"dl-1-1"});
  EXPECT_EQ(mode(data_dir()), fs::perms(0700));
  EXPECT_EQ(mode(db_path()), fs::perms(0600));
  save(entry_number(2));
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    EXPECT_EQ(mode(entry.path()) & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << entry.path();
  }
}

TEST_F(HistoryStore, StoredTimesBelowZeroListAsZero) {
  save(entry_number(1));
  // -9223372036854775808 is the smallest signed 64-bit value; like -5, it lists as 0 rather than
  // wrapping to a huge unsigned time.
  run_sql("UPDATE download_history SET started_at = -5, finished_at = -9223372036854775808;");
  const auto entries = list_history_entries(db_path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_EQ(entries->front().started_at, 0u);
  EXPECT_EQ(entries->front().finished_at, 0u);
}

TEST_F(HistoryStore, AValueOfAnotherTypeFailsTheWholeListing) {
  struct Case {
    const char* update;
    const char* error;
  };
  // A wrong storage type or non-UTF-8 text in any row fails the whole listing, and the message
  // names the column's index and name in the table's column order.
  const Case cases[] = {
      {"UPDATE download_history SET started_at = 'abc' WHERE id = 'dl-1-1';",
       "下载历史读取失败: invalid column type text at index 5 (started_at), expected integer"},
      {"UPDATE download_history SET started_at = 12.5 WHERE id = 'dl-1-1';",
       "下载历史读取失败: invalid column type real at index 5 (started_at), expected integer"},
      {"UPDATE download_history SET title = x'41' WHERE id = 'dl-1-1';",
       "下载历史读取失败: invalid column type blob at index 1 (title), expected text"},
      {"UPDATE download_history SET path = CAST(x'ff' AS TEXT) WHERE id = 'dl-1-1';",
       "下载历史读取失败: invalid UTF-8 at index 7 (path)"},
      {"UPDATE download_history SET thumbnail_data_url = x'41' WHERE id = 'dl-1-1';",
       "下载历史读取失败: invalid column type blob at index 4 (thumbnail_data_url), expected text"},
      {"UPDATE download_history SET thumbnail_data_url = CAST(x'ff' AS TEXT) WHERE id = 'dl-1-1';",
       "下载历史读取失败: invalid UTF-8 at index 4 (thumbnail_data_url)"},
  };
  for (const Case& c : cases) {
    // Saving both entries again restores dl-1-1 to valid values before each case's damage.
    save(entry_number(1));
    save(entry_number(2));
    run_sql(c.update);
    const auto entries = list_history_entries(db_path());
    ASSERT_FALSE(entries.has_value()) << c.update;
    EXPECT_EQ(entries.error(), c.error);
  }
}

// SQLite quotes a damaged schema's own bytes in its message; the page must still be able to take it.
TEST_F(HistoryStore, ADamagedSchemaIsReportedAsUtf8TextWhateverBytesItHolds) {
  save(entry_number(1));
  // writable_schema lets the test put a non-UTF-8 byte into the table's stored definition, so
  // initializing the database fails with a message that quotes it.
  run_sql(
      "PRAGMA writable_schema = ON;"
      "UPDATE sqlite_master SET sql = 'CREATE TABLE download_history (id TEXT) ' || CAST(x'ff4e' AS TEXT) "
      "WHERE name = 'download_history';");
  const auto entries = list_history_entries(db_path());
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error(),
            "下载历史数据库初始化失败: malformed database schema (download_history) - unknown table option: \uFFFDN");
  // Saving fails on the same damage, and its message is valid UTF-8 as well.
  const Status saved = save_history_entry(db_path(), entry_number(2));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(text::is_valid_utf8(saved.error())) << saved.error();
}

TEST_F(HistoryStore, ATimeAboveTheSignedRangeFailsTheSaveAndStoresNothing) {
  save(entry_number(1));
  HistoryEntry too_late = entry_number(2);
  // 9223372036854775808 is one past the largest signed 64-bit value. The save fails naming the
  // value, and the table still holds only dl-1-1.
  too_late.finished_at = 9'223'372'036'854'775'808u;
  const Status saved = save_history_entry(db_path(), too_late);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "下载历史写入失败: value 9223372036854775808 does not fit a signed 64-bit integer");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"dl-1-1"});
}

TEST_F(HistoryStore, EachFailingStepNamesItself) {
  fs::create_directories(folder_.path());
  std::ofstream(folder_.path() / "file") << "x";
  // A folder cannot be created under a regular file, so the first step, making the data folder,
  // fails.
  const Status not_a_folder = save_history_entry(folder_.path() / "file" / "download-history.sqlite3", entry_number(1));
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error(), "无法创建下载数据目录: Not a directory (os error 20)");

  // A folder at the database path makes the open step fail.
  fs::create_directories(db_path());
  const auto a_folder = list_history_entries(db_path());
  ASSERT_FALSE(a_folder.has_value());
  EXPECT_EQ(a_folder.error(), "无法打开下载历史数据库: unable to open database file");

  // 4096 bytes with no SQLite header open but fail initialization.
  std::ofstream(folder_.path() / "garbage.sqlite3") << std::string(4096, 'g');
  const Status garbage = save_history_entry(folder_.path() / "garbage.sqlite3", entry_number(1));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "下载历史数据库初始化失败: file is not a database");

  // A non-UTF-8 path fails at the open step and creates no database file.
  const auto not_utf8 = list_history_entries(folder_.path() / "\xFF.sqlite3");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().rfind("无法打开下载历史数据库: ", 0), 0u) << not_utf8.error();
  EXPECT_FALSE(fs::exists(folder_.path() / "\xEF\xBF\xBD.sqlite3"));
}

TEST_F(HistoryStore, TwoWritersAtOnceWaitForEachOther) {
  save(entry_number(1));
  auto holder = other_connection();
  // BEGIN IMMEDIATE takes the write lock, so the save on the other thread must wait.
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE;"));
  ASSERT_TRUE(holder.execute_batch(kInsertHeldRow));
  auto waiting_save = std::async(std::launch::async, [&] { return save_history_entry(db_path(), entry_number(2)); });
  // Still blocked after 300 ms shows the save is waiting on its busy timeout rather than failing.
  EXPECT_EQ(waiting_save.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(holder.execute_batch("COMMIT;"));
  const Status saved = waiting_save.get();
  ASSERT_TRUE(saved) << saved.error();
  // The held row commits first and the waiting save after it, so dl-1-2 lists as newest.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"dl-1-2", "held", "dl-1-1"}));
}

TEST_F(HistoryStore, AWriterHeldOffPastTheBusyTimeoutReportsItsStepAndLeavesTheTable) {
  // record_download_history finds the database through XDG_DATA_HOME, so the data home is pointed
  // at the fixture's folder.
  testing::ScopedEnv data_home("XDG_DATA_HOME", folder_.path().string());
  save(entry_number(1));
  auto app = std::make_shared<shell::HeadlessApp>();
  auto holder = other_connection();
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE;"));
  ASSERT_TRUE(holder.execute_batch(kInsertHeldRow));

  // The lock is held past the store's busy timeout, so the save gives up. The failure arrives as
  // exactly one download-history-error event whose payload is the error text as a JSON string.
  record_download_history(app, "dl-1-2", Json{{"title", "t"}}, "/downloads/x.mp4");

  const auto events = app->events_named("download-history-error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0].payload_json), "下载历史写入失败: database is locked");
  // After the rollback the held row is gone, and the failed save left nothing.
  ASSERT_TRUE(holder.execute_batch("ROLLBACK;"));
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"dl-1-1"});
}

TEST_F(HistoryStore, RecordingStoresTheMetadataAndThePathAsText) {
  testing::ScopedEnv data_home("XDG_DATA_HOME", folder_.path().string());
  auto app = std::make_shared<shell::HeadlessApp>();
  const Json metadata =
      Json::parse(R"({"finishedAt":20,"startedAt":10,"thumbnailDataUrl":"data:image/png;base64,iVBORw0KGgo=",)"
                  R"("thumbnailPath":"/meta/Clip.png","title":"Song","webpageUrl":"https://example.test/v"})");
  // The path holds a non-UTF-8 byte and is stored and listed with U+FFFD in its place; a
  // successful record emits no event.
  record_download_history(app, "dl-9-1", metadata, fs::path("/downloads/Clip \xFF.mp4"));
  EXPECT_TRUE(app->events().empty());
  const auto entries = list_history_entries(db_path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(serialize_history_entry(entries->front()),
            R"({"id":"dl-9-1","title":"Song","webpageUrl":"https://example.test/v","thumbnailPath":"/meta/Clip.png",)"
            R"("thumbnailDataUrl":"data:image/png;base64,iVBORw0KGgo=","startedAt":10,"finishedAt":20,)"
            "\"path\":\"/downloads/Clip \xEF\xBF\xBD.mp4\"}");
}

TEST_F(HistoryStore, RecordingWithoutALocalDataDirectoryReportsTheReason) {
  testing::ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv home("HOME", std::nullopt);
  auto app = std::make_shared<shell::HeadlessApp>();
  record_download_history(app, "dl-9-1", Json::object(), "/downloads/x.mp4");
  const auto events = app->events_named("download-history-error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, "\"无法定位本地数据目录: neither XDG_DATA_HOME nor HOME is set\"");

  // While emitting fails, a second failure adds no event.
  app->set_emit_failure(true);
  record_download_history(app, "dl-9-2", Json::object(), "/downloads/x.mp4");
  EXPECT_EQ(app->events_named("download-history-error").size(), 1u);
}

TEST(HistoryEntryFromMeta, TakesStringsAndNonNegativeIntegersOnly) {
  struct Case {
    const char* metadata;
    const char* title;
    const char* thumbnail_path;
    std::uint64_t started_at;
  };
  // Strings are taken unchanged, untrimmed. Times are taken only as integers from 0 to 2^64 − 1.
  // Negatives, fractions, strings, numbers past that range and a non-object all give the empty or
  // zero default.
  const Case cases[] = {
      {R"({"title":" Song ","thumbnailPath":"/m/a.jpg","startedAt":12})", " Song ", "/m/a.jpg", 12},
      {R"({"title":7,"startedAt":-5})", "", "", 0},
      {R"({"title":null,"startedAt":12.5})", "", "", 0},
      {R"({"title":["x"],"startedAt":"12"})", "", "", 0},
      {R"({"startedAt":18446744073709551615})", "", "", 18'446'744'073'709'551'615u},
      {R"({"startedAt":18446744073709551616})", "", "", 0},
      {R"(["title"])", "", "", 0},
  };
  for (const Case& c : cases) {
    const HistoryEntry entry = history_entry_from_meta("dl-1-1", Json::parse(c.metadata), "/d/x.mp4");
    EXPECT_EQ(entry.id, "dl-1-1");
    EXPECT_EQ(entry.path, "/d/x.mp4");
    EXPECT_EQ(entry.title, c.title) << c.metadata;
    EXPECT_EQ(entry.thumbnail_path, c.thumbnail_path) << c.metadata;
    EXPECT_EQ(entry.started_at, c.started_at) << c.metadata;
  }
  // A non-negative value held as a signed integer is accepted too.
  EXPECT_EQ(history_entry_from_meta("a", Json{{"startedAt", std::int64_t{4}}}, "p").started_at, 4u);
}

TEST(SerializeHistoryEntry, WritesTheKeysInDeclarationOrder) {
  const HistoryEntry entry{"dl-1-2", "A \"quoted\"\ttitle\\", "u", "", "", 0, 18'446'744'073'709'551'615u, "/p"};
  // Quotes, tabs and backslashes are escaped, and the largest unsigned time is written in full.
  EXPECT_EQ(serialize_history_entries({entry, entry_number(1)}),
            R"([{"id":"dl-1-2","title":"A \"quoted\"\ttitle\\","webpageUrl":"u","thumbnailPath":"",)"
            R"("thumbnailDataUrl":"","startedAt":0,"finishedAt":18446744073709551615,"path":"/p"},)"
            R"({"id":"dl-1-1","title":"Title dl-1-1","webpageUrl":"https://example.test/dl-1-1","thumbnailPath":"",)"
            R"("thumbnailDataUrl":"","startedAt":1700000001,"finishedAt":1700000101,"path":"/downloads/dl-1-1.mp4"}])");
}

// Calls list_download_history as the main page does and returns whether it succeeded and its answer.
std::pair<bool, std::string> call_list_download_history() {
  auto app = std::make_shared<shell::HeadlessApp>();
  std::promise<std::pair<bool, std::string>> answer;
  // The resolver fills the promise, and get() below blocks until the handler has answered, on
  // whatever thread that happens.
  shell::Invocation call{"list_download_history", Json::object(), "main", app,
                         std::make_shared<shell::Resolver>([&answer](bool ok, std::string json) {
                           answer.set_value({ok, std::move(json)});
                         })};
  EXPECT_TRUE(app::invoke_handler(call));
  return answer.get_future().get();
}

TEST_F(HistoryStore, ListDownloadHistoryAnswersTheEntriesNewestFirstOrTheErrorText) {
  {
    testing::ScopedEnv data_home("XDG_DATA_HOME", folder_.path().string());
    save(entry_number(1));
    save(entry_number(2));
    EXPECT_EQ(call_list_download_history(),
              std::make_pair(true, serialize_history_entries({entry_number(2), entry_number(1)})));
  }
  testing::ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv home("HOME", std::nullopt);
  // On failure, ok is false and the answer is the error text as a JSON string.
  EXPECT_EQ(call_list_download_history(),
            std::make_pair(false, std::string("\"无法定位本地数据目录: neither XDG_DATA_HOME nor HOME is set\"")));
}

// Starts the writer program on the database, reads until it has reported `saves` saves, and kills it.
std::uint64_t kill_writer_after(const fs::path& db_path, std::uint64_t first, std::uint64_t saves) {
  platform::ProcessCommand command;
  command.program = TESMAR_HISTORY_WRITER;
  // The writer is given the database path and the number of the first entry it saves.
  command.args = {db_path.string(), std::to_string(first)};
  command.pipe_stdout = true;
  auto child = platform::spawn_process(command);
  EXPECT_TRUE(child.has_value());
  if (!child) return 0;
  auto out = child->take_stdout();
  std::string lines;
  std::uint64_t reported = 0;
  char buffer[256];
  // Each line the writer prints holds the number of its latest save. The last complete line sets
  // reported, and a partial line stays in lines until more bytes arrive.
  while (reported < saves) {
    const auto n = out->read(buffer, sizeof buffer);
    // A failed or empty read means the writer's stdout has closed, which ends the wait early.
    if (!n || *n == 0) break;
    lines.append(buffer, *n);
    for (std::size_t end; (end = lines.find('\n')) != std::string::npos; lines.erase(0, end + 1)) {
      reported = std::stoull(lines.substr(0, end));
    }
  }
  EXPECT_TRUE(child->terminate());
  const auto exit_code = child->wait();
  // The writer must end by signal 9, seen as 128 + 9, so it was stopped mid-run rather than
  // finishing on its own.
  EXPECT_TRUE(exit_code.has_value() && *exit_code == 128 + 9);
  return reported;
}

TEST_F(HistoryStore, AWriterKilledInTheMiddleOfASaveLeavesTheLastCommittedSave) {
  std::uint64_t next = 1;
  // Each round continues numbering where the last one stopped, so the dl-7-n ids the writer saves
  // run on across kills.
  for (const std::uint64_t saves : {37, 13, 29}) {
    const std::uint64_t reported = kill_writer_after(db_path(), next, next - 1 + saves);
    ASSERT_GE(reported, next - 1 + saves);
    const auto entries = list_history_entries(db_path());
    ASSERT_TRUE(entries.has_value()) << entries.error();
    const std::uint64_t top = std::stoull(entries->front().id.substr(5));
    // The top may be above reported, because a save can commit before its line is read. The listed
    // ids must still count down from it without gaps, capped at kHistoryLimit entries.
    EXPECT_GE(top, reported);
    ASSERT_EQ(entries->size(), std::min<std::uint64_t>(top, kHistoryLimit));
    for (std::size_t i = 0; i < entries->size(); ++i) {
      EXPECT_EQ(entries->at(i).id, "dl-7-" + std::to_string(top - i));
    }
    next = top + 1;
  }
}

}  // namespace
}  // namespace tesmar::history
