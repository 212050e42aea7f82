#pragma once
// SQLite's C API behind two owning types; every failure leaves here as the database's error text.
// A connection and its statements belong to one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tesmar::history::sqlite {

class Statement;

// The texts of a value that is not what the reader expects, as the statements' readers word them.
std::string column_type_error_text(std::string_view actual, int index, std::string_view column,
                                   std::string_view expected);
std::string invalid_utf8_text(int index, std::string_view column);

class Connection {
 public:
  // Opens with read-write, create, URI names and no connection mutex. `path_text` is UTF-8.
  static Result<Connection> open(const std::string& path_text);

  Status set_busy_timeout(int milliseconds);
  // Runs a batch of statements without parameters.
  Status execute_batch(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  bool in_transaction() const;
  // The text or blob in `column` of the row `rowid` of `table` when it holds at most `limit`
  // bytes, nothing when it holds more: its size is known before any of it is loaded.
  Result<std::optional<std::string>> value_up_to(const char* table, const char* column, std::int64_t rowid,
                                                 std::size_t limit);

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
 public:
  // Parameter positions count from 1.
  Status bind_text(int position, std::string_view value);
  Status bind_int64(int position, std::int64_t value);

  // True while a row is ready, false once the statement is done.
  Result<bool> step();
  // Steps a statement that answers no rows to its end.
  Status run();

  // Column indexes count from 0. A value of another type than the one asked for is an error.
  Result<std::string> column_text(int index);
  Result<std::int64_t> column_int64(int index);

 private:
  friend class Connection;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  Failure<std::string> database_error() const;
  Failure<std::string> column_type_error(int index, std::string_view expected) const;
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

}  // namespace tesmar::history::sqlite
