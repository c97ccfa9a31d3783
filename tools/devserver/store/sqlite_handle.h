// SPDX-License-Identifier: MIT
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

// Owners of SQLite's handles, and the few calls every piece of the store
// makes through them.
//
// A `SqliteConnection` closes its connection, a `SqliteStatement`
// finalizes its statement, when it goes.  A connection is closed with
// sqlite3_close, which leaves it open while a statement of it is left:
// whoever holds both lets the statements go first (declares the
// connection before them).  A handle is used by one thread at a time, as
// its owner arranges (the connections are opened with
// SQLITE_OPEN_NOMUTEX); sqlite3_interrupt alone may come from any thread.
// The functions here throw nothing but what failWith says they throw.

struct SqliteConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct SqliteStatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// Throws std::runtime_error: "WHAT: " and the connection's last error.
[[noreturn]] void failWith(sqlite3* db, const std::string& what);

// Prepared once, to be run many times; throws through failWith.
SqliteStatement prepare(sqlite3* db, const char* sql);

// True when `sql` ran; the reason is left in sqlite3_errmsg(db).
bool run(sqlite3* db, const char* sql);
// The same for a statement prepared once, reset for its next run.
bool run(sqlite3_stmt* statement);

// Column `column` of the current row as bytes, empty for NULL.
std::string columnText(sqlite3_stmt* statement, int column);

// Binds `bytes` without a copy: they must outlive the statement's use of
// them (see StatementBindings).  An empty view is bound as an empty
// blob, never as NULL.
void bindBytes(sqlite3_stmt* statement, int index, std::string_view bytes);

// Clears a statement's bindings when a scope ends, so that none points
// into a request that is gone.
class StatementBindings {
 public:
  explicit StatementBindings(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementBindings() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementBindings(const StatementBindings&) = delete;
  StatementBindings& operator=(const StatementBindings&) = delete;

 private:
  sqlite3_stmt* statement_;
};
