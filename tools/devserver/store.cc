// SPDX-License-Identifier: MIT
#include "store.h"

#include "log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>

namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS registrations ("
    "  id INTEGER PRIMARY KEY,"
    "  hash TEXT NOT NULL,"
    "  retrieval_id TEXT NOT NULL,"
    "  lookup_info BLOB NOT NULL,"
    "  name BLOB NOT NULL,"
    "  callback BLOB NOT NULL,"
    "  registered_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS registrations_by_hash ON registrations(hash, id);";

[[noreturn]] void failWith(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

void execute(sqlite3* db, const char* sql, const std::string& what) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) failWith(db, what);
}

sqlite3* openConnection(const std::string& uri, const std::string& shownName) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(uri.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    if (db != nullptr && sqlite3_system_errno(db) != 0)
      reason += std::string(" (") + strerror(sqlite3_system_errno(db)) + ")";
    sqlite3_close(db);
    throw std::runtime_error("cannot open store " + shownName + ": " + reason);
  }
  sqlite3_extended_result_codes(db, 1);
  // Readers wait for a commit in progress rather than fail.
  sqlite3_busy_timeout(db, 60000);
  return db;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
    failWith(db, "cannot prepare the store");
  return statement;
}

// A URI for sqlite3_open_v2: the file, or a database in this process's
// memory that both connections share.
std::string uriFor(const std::string& path) {
  if (path.empty()) return "file:/quorvex-devserver?vfs=memdb";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
      char escaped[4];
      snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri;
}

std::array<char, StoredRegistrations::kIdLength> newRetrievalId() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::array<char, StoredRegistrations::kIdLength> id{'r', 'i', 'd', '-'};
  uint64_t high = generator(), low = generator();
  for (size_t i = 4; i < 16; ++i, high >>= 4) id[i] = digits[high & 15];
  for (size_t i = 16; i < id.size(); ++i, low >>= 4) id[i] = digits[low & 15];
  return id;
}

std::string columnText(sqlite3_stmt* statement, int column) {
  const void* bytes = sqlite3_column_blob(statement, column);
  int size = sqlite3_column_bytes(statement, column);
  return bytes != nullptr ? std::string(static_cast<const char*>(bytes), size) : std::string();
}

// Bound without a copy: a 64 MB name is not copied once per digest.  The
// bytes outlive the statement's use of them (see StatementBindings).
void bindBytes(sqlite3_stmt* statement, int index, std::string_view bytes) {
  // An empty view may hold no pointer, which SQLite would store as NULL.
  sqlite3_bind_blob(statement, index, bytes.empty() ? "" : bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_STATIC);
}

// Clears a statement's bindings when a call ends, so that none points into
// a request that is gone.
class StatementBindings {
 public:
  explicit StatementBindings(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementBindings() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_;
};

// Rolls back unless committed, whatever ends the transaction.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    execute(db_, "BEGIN IMMEDIATE", "cannot write the store");
  }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    execute(db_, "COMMIT", "cannot write the store");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

RegistrationStore::RegistrationStore(const std::string& path) {
  std::string shownName = path.empty() ? "(memory)" : path;
  std::string uri = uriFor(path);
  try {
    writer_ = openConnection(uri, shownName);
    // A file that is not a database shows here, at its first read.
    execute(writer_, "PRAGMA journal_mode=WAL", "cannot open store " + shownName);
    execute(writer_, "PRAGMA synchronous=NORMAL", "cannot open store " + shownName);
    // Checkpoints (which wait for the disk) run on a thread of their own,
    // not in the commit of whichever request passes the WAL's threshold;
    // only a WAL that grows past 64 MiB between two of them (steady heavy
    // writes) is checkpointed by the commit that passes it, so that it
    // stays near that size.
    execute(writer_, "PRAGMA wal_autocheckpoint=16384", "cannot open store " + shownName);
    // Once checkpointed, a WAL larger than this is cut back when reused.
    execute(writer_, "PRAGMA journal_size_limit=67108864", "cannot open store " + shownName);
    execute(writer_, kSchema, "cannot open store " + shownName);
    if (!path.empty()) {
      // A WAL left by a crash is copied in and emptied before serving.
      if (sqlite3_wal_checkpoint_v2(writer_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                    nullptr) != SQLITE_OK)
        logLine(std::string("store: checkpoint: ") + sqlite3_errmsg(writer_));
    }
    reader_ = openConnection(uri, shownName);
    if (!path.empty()) {
      checkpointer_ = openConnection(uri, shownName);
      // A connection that has not read the database has not opened its WAL
      // either, and a checkpoint through it would copy nothing.
      execute(checkpointer_, "SELECT count(*) FROM sqlite_master",
              "cannot open store " + shownName);
      // It gives way to requests at once rather than hold them up.
      sqlite3_busy_timeout(checkpointer_, 0);

      checkpoints_ = std::thread([this] { checkpointEverySecond(); });
    }
    insert_ = prepare(writer_,
                      "INSERT INTO registrations (hash, retrieval_id, lookup_info, name, "
                      "callback, registered_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    lookup_ = prepare(reader_,
                      "SELECT hash, retrieval_id, lookup_info, registered_at FROM registrations "
                      "WHERE hash = ?1 ORDER BY id LIMIT 1");
  } catch (...) {
    close();
    throw;
  }
}

RegistrationStore::~RegistrationStore() { close(); }

void RegistrationStore::close() {
  if (checkpoints_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(checkpointMutex_);
      stopping_ = true;
    }
    checkpointWake_.notify_all();
    checkpoints_.join();
  }
  sqlite3_close(checkpointer_);
  checkpointer_ = nullptr;
  sqlite3_finalize(insert_);
  sqlite3_finalize(lookup_);
  sqlite3_close(reader_);
  sqlite3_close(writer_);
  insert_ = lookup_ = nullptr;
  reader_ = writer_ = nullptr;
}

void RegistrationStore::checkpointEverySecond() {
  std::unique_lock<std::mutex> lock(checkpointMutex_);
  int framesBefore = -1;
  while (!checkpointWake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
    // Passive: copies what no reader needs any more, never waits for a writer.
    int frames = 0, copied = 0;
    if (sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames,
                                  &copied) != SQLITE_OK) {
      logLine(std::string("store: checkpoint: ") + sqlite3_errmsg(checkpointer_));
      continue;
    }
    // Idle (nothing written for a second) and all copied: the WAL is
    // emptied, so that a quiet server holds a small one.  A request that
    // comes meanwhile makes it give up (busy), to try again later.
    if (frames > 0 && copied == frames && frames == framesBefore)
      sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                nullptr);
    framesBefore = frames;
  }
}

StoredRegistrations RegistrationStore::add(const RegistrationRequest& request) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  StoredRegistrations stored{utcTimestamp(), {}};
  stored.retrievalIds.reserve(request.hashes.size());
  Transaction transaction(writer_);
  StatementBindings bindings(insert_);
  for (size_t i = 0; i < request.hashes.size(); ++i) {
    std::string_view lookupInfo = i < request.lookupInfos.size() ? request.lookupInfos[i] : "";
    stored.retrievalIds.push_back(newRetrievalId());
    const auto& id = stored.retrievalIds.back();
    sqlite3_bind_text(insert_, 1, request.hashes[i].data(),
                      static_cast<int>(request.hashes[i].size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    bindBytes(insert_, 3, lookupInfo);
    bindBytes(insert_, 4, request.name);
    bindBytes(insert_, 5, request.callback);
    sqlite3_bind_text(insert_, 6, stored.registeredAt.c_str(), -1, SQLITE_STATIC);
    int status = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (status != SQLITE_DONE) failWith(writer_, "cannot write the store");
  }
  transaction.commit();
  return stored;
}

std::optional<Registration> RegistrationStore::find(std::string_view hash) {
  std::lock_guard<std::mutex> lock(readMutex_);
  StatementBindings bindings(lookup_);
  sqlite3_bind_text(lookup_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  std::optional<Registration> found;
  int status = sqlite3_step(lookup_);
  if (status == SQLITE_ROW)
    found = Registration{columnText(lookup_, 0), columnText(lookup_, 1), columnText(lookup_, 2),
                         columnText(lookup_, 3)};
  sqlite3_reset(lookup_);
  if (status != SQLITE_ROW && status != SQLITE_DONE) failWith(reader_, "cannot read the store");
  return found;
}
