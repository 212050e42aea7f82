/*
 * Wraps SQLite's C API so that each failing call becomes a Failure carrying the handle's current
 * message, converted to UTF-8 with lossy replacement. Connection owns the database handle through
 * a unique_ptr whose deleter calls sqlite3_close_v2. Each Statement owns its prepared statement,
 * which is finalized on destruction, and keeps a plain pointer to the connection's handle so it
 * can read error texts. Because that pointer is borrowed, a Statement must not outlive the
 * Connection that prepared it. The readers check a column's stored type before converting it, so a
 * mismatched type or invalid UTF-8 becomes an error that names the column.
 */
#include "history/sqlite_db.h"

#include <sqlite3.h>

#include "util/text.h"

namespace tesmar::history::sqlite {
namespace {

// SQLite's messages quote what the file holds (a damaged schema's text), which need not be UTF-8.
std::string message_of(sqlite3* db) { return text::utf8_lossy(sqlite3_errmsg(db)); }

// Reads the handle's latest message, so it must run right after the failing call, before any other
// call on the same connection replaces that message.
Failure<std::string> error_of(sqlite3* db) { return fail(message_of(db)); }

// Any code not listed, including SQLITE_NULL, is named "null".
std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

// When SQLite gives no name, "?" is used so the error text can still be built.
std::string column_name(sqlite3_stmt* statement, int index) {
  const char* name = sqlite3_column_name(statement, index);
  return name != nullptr ? name : "?";
}

}  // namespace

// Example: ("null", 2, "title", "text") gives "invalid column type null at index 2 (title),
// expected text".
std::string column_type_error_text(std::string_view actual, int index, std::string_view column,
                                   std::string_view expected) {
  return "invalid column type " + std::string(actual) + " at index " + std::to_string(index) + " (" +
         std::string(column) + "), expected " + std::string(expected);
}

std::string invalid_utf8_text(int index, std::string_view column) {
  return "invalid UTF-8 at index " + std::to_string(index) + " (" + std::string(column) + ")";
}

// sqlite3_close_v2 defers the real close until outstanding statements and blob handles are
// finalized, so the order in which a Connection and its Statements are destroyed does not matter.
void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Connection> Connection::open(const std::string& path_text) {
  // NOMUTEX drops SQLite's per-connection lock, which is why a connection must stay on one thread
  // at a time. URI lets path_text be a "file:" name with query parameters.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(path_text.c_str(), &raw, kFlags, nullptr);
  // Wrapping the handle before checking the code means the failing return still closes it.
  Connection connection(raw);  // SQLite hands out a handle even when opening fails
  if (code != SQLITE_OK) {
    // The handle is null only when SQLite could not allocate one, and then only the result code's
    // generic text is available.
    return fail(raw != nullptr ? message_of(raw) : std::string(sqlite3_errstr(code)));
  }
  return connection;
}

Status Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) return error_of(db_.get());
  return {};
}

Status Connection::execute_batch(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return error_of(db_.get());
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // Passing the size means sql needs no terminator. Only the first statement is compiled, and
  // since the tail pointer is dropped, any later text is ignored.
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return error_of(db_.get());
  }
  return Statement(db_.get(), raw);
}

// Autocommit is off exactly while an explicit transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

Result<std::optional<std::string>> Connection::value_up_to(const char* table, const char* column, std::int64_t rowid,
                                                           std::size_t limit) {
  sqlite3_blob* raw = nullptr;
  // Flags 0 opens read-only. The open fails, and its message is returned, when the row is missing
  // or its value is neither text nor blob.
  const int opened = sqlite3_blob_open(db_.get(), "main", table, column, rowid, 0, &raw);
  // Closes the blob handle on every return path, including the early ones.
  const std::unique_ptr<sqlite3_blob, decltype(&sqlite3_blob_close)> blob(raw, &sqlite3_blob_close);
  if (opened != SQLITE_OK) return error_of(db_.get());
  const int size = sqlite3_blob_bytes(blob.get());
  // The size is known without loading anything. Example: with a limit of 65536, a 2 MiB value
  // gives an empty optional, and no byte is read.
  if (static_cast<std::size_t>(size) > limit) return std::optional<std::string>();
  std::string value(static_cast<std::size_t>(size), '\0');
  if (sqlite3_blob_read(blob.get(), value.data(), size, 0) != SQLITE_OK) return error_of(db_.get());
  return std::optional<std::string>(std::move(value));
}

void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Failure<std::string> Statement::database_error() const { return error_of(db_); }

Failure<std::string> Statement::column_type_error(int index, std::string_view expected) const {
  return fail(column_type_error_text(type_name(sqlite3_column_type(statement_.get(), index)), index,
                                     column_name(statement_.get(), index), expected));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so value may go away right after this call. The
// 64-bit variant takes the explicit length, so no terminator is needed.
Status Statement::bind_text(int position, std::string_view value) {
  if (sqlite3_bind_text64(statement_.get(), position, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return database_error();
  }
  return {};
}

Status Statement::bind_int64(int position, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), position, value) != SQLITE_OK) return database_error();
  return {};
}

Result<bool> Statement::step() {
  // Any other result, such as SQLITE_BUSY once the busy timeout has run out, becomes the
  // connection's error text.
  switch (sqlite3_step(statement_.get())) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return database_error();
  }
}

Status Statement::run() {
  // Any rows produced are skipped, and the first error ends the loop.
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return {};
  }
}

Result<std::string> Statement::column_text(int index) {
  // The type is checked first because SQLite would otherwise silently convert a number or blob to
  // text.
  if (sqlite3_column_type(statement_.get(), index) != SQLITE_TEXT) return column_type_error(index, "text");
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), index));
  if (bytes == nullptr) return database_error();
  // The length is taken after sqlite3_column_text, the order SQLite requires, and embedded NUL
  // bytes are kept.
  std::string value(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), index)));
  // Text read from the file may not be valid UTF-8, so it is checked here rather than trusted.
  if (!text::is_valid_utf8(value)) {
    return fail(invalid_utf8_text(index, column_name(statement_.get(), index)));
  }
  return value;
}

Result<std::int64_t> Statement::column_int64(int index) {
  if (sqlite3_column_type(statement_.get(), index) != SQLITE_INTEGER) return column_type_error(index, "integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), index));
}

}  // namespace tesmar::history::sqlite
