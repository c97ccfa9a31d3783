// SPDX-License-Identifier: MIT
#include "store.h"

#include "log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <random>
#include <stdexcept>

namespace {

// Rows inserted between two looks at whether the store is stopping.
constexpr size_t kRowsPerPiece = 1000;
// A commit takes waiting requests up to this many digests (and at least one).
constexpr size_t kDigestsPerBatch = 100000;
// The longest a commit waits for more requests to join it.
constexpr std::chrono::microseconds kMostGathering{1000};
// In memory: the most batches a caller commits before it hands what still
// waits to the standby thread, so that a steady stream of requests never
// holds a server thread (and the connections it serves) for long.
constexpr int kMostBatchesACallerCommits = 4;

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

sqlite3* openConnection(const std::string& uri, const std::string& shownName,
                        int (*waitForLock)(void*, int), void* waiter) {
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
  // Readers wait for a commit in progress rather than fail, and a start
  // waits for another process that holds the file locked.
  sqlite3_busy_handler(db, waitForLock, waiter);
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

// True when `sql` ran; the reason is left in sqlite3_errmsg(db).
bool run(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The same for a statement prepared once: a commit of one registration
// would otherwise spend more on parsing its four transaction statements
// than on its insert.
bool run(sqlite3_stmt* statement) {
  int status = sqlite3_step(statement);
  sqlite3_reset(statement);
  return status == SQLITE_DONE;
}

// The first line `PRAGMA quick_check` gives: "ok" for a sound database.
std::string quickCheck(sqlite3* db) {
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(db);
  std::string verdict;
  int status = sqlite3_step(check);
  if (status == SQLITE_ROW)
    verdict = columnText(check, 0);
  else
    verdict = sqlite3_errmsg(db);
  sqlite3_finalize(check);
  return verdict;
}

// How long a wait for a lock sleeps between two tries, at most.
constexpr auto kLockRetry = std::chrono::milliseconds(10);
// A commit waiting this long for a lock says so.
constexpr auto kLockWaitSaid = std::chrono::seconds(1);

const char kNothingStored[] = "; nothing of this registration was stored";

StoreOutcome refused(int status, const std::string& why) {
  StoreOutcome outcome;
  outcome.status = status;
  outcome.message = why + kNothingStored;
  return outcome;
}

}  // namespace

RegistrationStore::RegistrationStore(const std::string& path, size_t memoryLimit,
                                     std::chrono::milliseconds lockWait,
                                     std::chrono::milliseconds checkPeriod)
    : path_(path),
      checkPeriod_(checkPeriod),
      writerWait_{&stopping_, lockWait},
      readerWait_{&stopping_, lockWait},
      checkpointerWait_{&stopping_, lockWait},
      lockWait_(lockWait) {
  std::string shownName = path.empty() ? "(memory)" : path;
  std::string uri = uriFor(path);
  std::string cannotOpen = "cannot open store " + shownName;
  try {
    writer_ = openConnection(uri, shownName, waitForLock, &writerWait_);
    // A file that is not a database shows here, at its first read.
    execute(writer_, "PRAGMA journal_mode=WAL", cannotOpen);
    // A commit returns once the WAL is on the disk (NORMAL would let the
    // last commits go in a power cut).
    execute(writer_, "PRAGMA synchronous=FULL", cannotOpen);
    // Checkpoints (which wait for the disk) run on a thread of their own,
    // not in the commit of whichever batch passes the WAL's threshold;
    // only a WAL that grows past 64 MiB between two of them (steady heavy
    // writes) is checkpointed by the commit that passes it, so that it
    // stays near that size.
    execute(writer_, "PRAGMA wal_autocheckpoint=16384", cannotOpen);
    // Once checkpointed, a WAL larger than this is cut back when reused.
    execute(writer_, "PRAGMA journal_size_limit=67108864", cannotOpen);
    execute(writer_, kSchema, cannotOpen);
    if (!path.empty()) {
      // A WAL left by a crash is copied in and emptied before serving.
      if (sqlite3_wal_checkpoint_v2(writer_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                    nullptr) != SQLITE_OK)
        logLine(std::string("store: checkpoint: ") + sqlite3_errmsg(writer_));
    }
    std::string verdict = quickCheck(writer_);
    if (verdict != "ok")
      throw std::runtime_error("store " + shownName + " is malformed (" + escapeForLog(verdict) +
                               "); not serving it");
    if (path.empty()) {
      // The bound is the database's size in pages, which SQLite checks as
      // it grows one, so that a request passing it fails cleanly with
      // SQLITE_FULL; the memory file itself may grow a few pages further.
      sqlite3_int64 fileLimit = static_cast<sqlite3_int64>(memoryLimit) + (1 << 20);
      sqlite3_file_control(writer_, "main", SQLITE_FCNTL_SIZE_LIMIT, &fileLimit);
      int pageSize = 4096;
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(writer_, "PRAGMA page_size", -1, &query, nullptr) == SQLITE_OK &&
          sqlite3_step(query) == SQLITE_ROW)
        pageSize = sqlite3_column_int(query, 0);
      sqlite3_finalize(query);
      std::string limitPages =
          "PRAGMA max_page_count=" + std::to_string(std::max<size_t>(memoryLimit / pageSize, 16));
      execute(writer_, limitPages.c_str(), cannotOpen);
    }
    reader_ = openConnection(uri, shownName, waitForLock, &readerWait_);
    if (!path.empty()) {
      const char* suffixes[] = {"", "-wal", "-shm"};
      for (int i = 0; i < 3; ++i) {
        WatchedFile& file = files_[i];
        file.path = path + suffixes[i];
        file.mayShrink = i != 0;
        struct stat about;
        if (stat(file.path.c_str(), &about) != 0) {
          // No WAL where the file system cannot hold one: nothing to watch.
          if (i == 0) throw std::runtime_error(cannotOpen + ": " + strerror(errno));
          continue;
        }
        file.watched = true;
        file.device = about.st_dev;
        file.inode = about.st_ino;
        file.size = about.st_size;
      }
      checkpointer_ = openConnection(uri, shownName, waitForLock, &checkpointerWait_);
      // A connection that has not read the database has not opened its WAL
      // either, and a checkpoint through it would copy nothing.
      execute(checkpointer_, "SELECT count(*) FROM sqlite_master", cannotOpen);
      // It gives way to requests at once rather than hold them up.
      checkpointerWait_.most = std::chrono::milliseconds(0);
    }
    insert_ = prepare(writer_,
                      "INSERT INTO registrations (hash, retrieval_id, lookup_info, name, "
                      "callback, registered_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    lookup_ = prepare(reader_,
                      "SELECT hash, retrieval_id, lookup_info, registered_at FROM registrations "
                      "WHERE hash = ?1 ORDER BY id LIMIT 1");
    writerWait_.logged = "store: a commit waits for a lock on the store held elsewhere";
    begin_ = prepare(writer_, "BEGIN IMMEDIATE");
    savepoint_ = prepare(writer_, "SAVEPOINT request");
    release_ = prepare(writer_, "RELEASE request");
    commit_ = prepare(writer_, "COMMIT");
    if (!path.empty()) {
      writerThread_ = std::thread([this] { writeInTurn(); });
      checkpoints_ = std::thread([this] { checkpointEachPeriod(); });
    } else {
      writerThread_ = std::thread([this] { commitHandedOver(); });
    }
  } catch (...) {
    close();
    throw;
  }
}

RegistrationStore::~RegistrationStore() {
  // What can throw here is answering the requests left (out of memory):
  // there is no caller left to tell, so that ends the process.
  try {
    close();
  } catch (...) {
    std::terminate();
  }
}

// SQLite's busy handler: true to try again.  sqlite3_interrupt does not
// end such a wait, so it looks at `stopping` itself.
int RegistrationStore::waitForLock(void* context, int tries) {
  auto* waiter = static_cast<LockWaiter*>(context);
  auto now = std::chrono::steady_clock::now();
  if (tries == 0) {
    waiter->since = now;
    waiter->said = false;
  }
  auto giveUpAt = std::min(waiter->by, waiter->since + waiter->most);
  if (*waiter->stopping || now >= giveUpAt) return 0;
  if (waiter->logged != nullptr && !waiter->said && now - waiter->since >= kLockWaitSaid) {
    logLine(waiter->logged);
    waiter->said = true;
  }
  std::this_thread::sleep_for(
      std::min<std::chrono::steady_clock::duration>(kLockRetry, giveUpAt - now));
  return 1;
}

void RegistrationStore::stop() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
  }
  // A piece in flight ends now; a piece that starts later sees stopping_.
  if (writer_ != nullptr) sqlite3_interrupt(writer_);
  queueWake_.notify_all();
  if (writerThread_.joinable()) writerThread_.join();
  // In memory: the caller committing ends its batch, and what waits is
  // answered here.
  std::unique_lock<std::mutex> lock(queueMutex_);
  queueWake_.wait(lock, [this] { return !leading_; });
  std::deque<Pending> left;
  left.swap(queue_);
  lock.unlock();
  for (Pending& pending : left)
    pending.done(refused(StoreOutcome::kUnavailable, "the server is stopping"));
  // An interrupt that found nothing running stays pending, and would stop
  // the checkpoint that closing the last connection makes; the next
  // statement clears it.
  if (writer_ != nullptr) run(writer_, "SELECT 1");
}

void RegistrationStore::close() {
  stop();
  if (checkpoints_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(checkpointMutex_);
      checkpointsStopping_ = true;
    }
    checkpointWake_.notify_all();
    checkpoints_.join();
  }
  sqlite3_close(checkpointer_);
  checkpointer_ = nullptr;
  for (sqlite3_stmt* statement : {insert_, lookup_, begin_, savepoint_, release_, commit_})
    sqlite3_finalize(statement);
  sqlite3_close(reader_);
  sqlite3_close(writer_);
  insert_ = lookup_ = begin_ = savepoint_ = release_ = commit_ = nullptr;
  reader_ = writer_ = nullptr;
}

void RegistrationStore::addAsync(RegistrationRequest request,
                                 std::function<void(StoreOutcome)> done) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (stopping_) {
    lock.unlock();
    return done(refused(StoreOutcome::kUnavailable, "the server is stopping"));
  }
  queue_.push_back({std::move(request), std::move(done)});
  if (!path_.empty()) return queueWake_.notify_one();
  // In memory there is no disk to wait for, so a caller commits: the first
  // that finds no other committing commits everything waiting, batch after
  // batch until nothing waits; those that come meanwhile leave theirs to it.
  if (leading_) return;
  leading_ = true;
  std::vector<Pending> batch;
  for (int batches = 0; !queue_.empty() && !stopping_; ++batches) {
    if (batches == kMostBatchesACallerCommits) {
      handedOver_ = true;  // leading_ stays set: the standby thread leads now
      return queueWake_.notify_all();
    }
    batch.clear();
    takeBatch(batch);
    lock.unlock();
    commitBatch(batch);
    lock.lock();
  }
  leading_ = false;
  if (stopping_) queueWake_.notify_all();  // stop() waits for this batch
}

void RegistrationStore::commitHandedOver() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  for (;;) {
    queueWake_.wait(lock, [this] { return stopping_ || handedOver_; });
    if (!handedOver_) break;  // stopping, with nothing handed over
    std::vector<Pending> batch;
    while (!queue_.empty() && !stopping_) {
      batch.clear();
      takeBatch(batch);
      lock.unlock();
      commitBatch(batch);
      lock.lock();
    }
    handedOver_ = false;
    leading_ = false;
    if (stopping_) {
      queueWake_.notify_all();  // stop() waits for this batch
      break;
    }
  }
}

StoredRegistrations RegistrationStore::add(const RegistrationRequest& request) {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<StoreOutcome> outcome;
  addAsync(request, [&](StoreOutcome given) {
    std::lock_guard<std::mutex> lock(mutex);
    outcome = std::move(given);
    answered.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  answered.wait(lock, [&] { return outcome.has_value(); });
  if (!outcome->ok()) throw StoreError(outcome->status, outcome->message);
  return std::move(outcome->stored);
}

void RegistrationStore::writeInTurn() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  size_t lastBatch = 0;
  std::chrono::steady_clock::duration lastCommit{};
  for (;;) {
    queueWake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // The requests just answered are mostly followed by new ones at once:
    // waiting a little for them (half a commit's time at most) makes one
    // commit of what would be a small one and then a large one.
    if (queue_.size() < lastBatch) {
      auto gather = std::min<std::chrono::steady_clock::duration>(kMostGathering, lastCommit / 2);
      queueWake_.wait_for(lock, gather, [&] { return stopping_ || queue_.size() >= lastBatch; });
    }
    if (stopping_) break;
    std::vector<Pending> batch;
    takeBatch(batch);
    // The most requests seen together lately: it falls by one a commit.
    lastBatch = std::max(batch.size(), lastBatch > 0 ? lastBatch - 1 : 0);
    lock.unlock();
    auto start = std::chrono::steady_clock::now();
    commitBatch(batch);
    lastCommit = std::chrono::steady_clock::now() - start;
    lock.lock();
  }
  std::deque<Pending> left;
  left.swap(queue_);
  lock.unlock();
  for (Pending& pending : left)
    pending.done(refused(StoreOutcome::kUnavailable, "the server is stopping"));
}

// Waiting requests up to kDigestsPerBatch digests (at least one), oldest
// first; queueMutex_ is held.
void RegistrationStore::takeBatch(std::vector<Pending>& batch) {
  size_t digests = 0;
  while (!queue_.empty() &&
         (batch.empty() || digests + queue_.front().request.hashes.size() <= kDigestsPerBatch)) {
    digests += queue_.front().request.hashes.size();
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

int RegistrationStore::insertRows(const RegistrationRequest& request, StoredRegistrations& stored) {
  stored.registeredAt = utcTimestamp();
  stored.retrievalIds.clear();
  stored.retrievalIds.reserve(request.hashes.size());
  StatementBindings bindings(insert_);
  for (size_t i = 0; i < request.hashes.size(); ++i) {
    if (i % kRowsPerPiece == 0 && stopping_) return SQLITE_INTERRUPT;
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
    if (status != SQLITE_DONE) return status;
  }
  return SQLITE_DONE;
}

// Everything of `batch` in one transaction, each request in a savepoint;
// each request told its outcome once the COMMIT returned.
void RegistrationStore::commitBatch(std::vector<Pending>& batch) {
  std::vector<StoreOutcome> outcomes(batch.size());
  auto refuseRest = [&](int status, const std::string& why) {
    for (StoreOutcome& outcome : outcomes)
      if (outcome.ok()) outcome = refused(status, why);
  };
  auto cannotWrite = [&]() {
    logLine(std::string("store: cannot write the store: ") + sqlite3_errmsg(writer_));
    refuseRest(StoreOutcome::kUnavailable, "the registration could not be stored");
  };
  writerWait_.by = std::chrono::steady_clock::time_point::min();
  for (const Pending& pending : batch)
    writerWait_.by = std::max(writerWait_.by, pending.request.deadline);
  for (bool again = true; again;) {
    again = false;
    if (stopping_) {
      refuseRest(StoreOutcome::kUnavailable, "the server is stopping");
      break;
    }
    std::string found;
    if (fileIsGone(&found)) {
      if (!found.empty()) sayGone(writer_, found);
      refuseRest(StoreOutcome::kUnavailable, "the store is gone");
      break;
    }
    if (!run(begin_)) {
      if (stopping_)
        refuseRest(StoreOutcome::kUnavailable, "the server is stopping");
      else
        cannotWrite();
      break;
    }
    for (size_t i = 0; i < batch.size() && !stopping_; ++i) {
      if (!outcomes[i].ok()) continue;
      int status = run(savepoint_) ? insertRows(batch[i].request, outcomes[i].stored)
                                   : sqlite3_errcode(writer_);
      if (status == SQLITE_DONE && run(release_)) continue;
      if (stopping_) break;
      if (path_.empty() && (status & 0xff) == SQLITE_FULL) {
        logLine("store: full: a registration of " + std::to_string(batch[i].request.hashes.size()) +
                " digests would pass the in-memory store's bound; refused");
        outcomes[i] = refused(StoreOutcome::kFull, "the store is full");
      } else {
        logLine(std::string("store: cannot write the store: ") + sqlite3_errmsg(writer_));
        outcomes[i] = refused(StoreOutcome::kUnavailable, "the registration could not be stored");
      }
      // Some failures take the whole transaction with them: the others of
      // the batch are then stored again, in a transaction of their own.
      if (sqlite3_get_autocommit(writer_) != 0 ||
          !run(writer_, "ROLLBACK TO request; RELEASE request")) {
        run(writer_, "ROLLBACK");
        again = true;
        break;
      }
    }
    if (again) continue;
    if (stopping_) {
      run(writer_, "ROLLBACK");
      refuseRest(StoreOutcome::kUnavailable, "the server is stopping");
    } else if (fileIsGone(&found)) {
      run(writer_, "ROLLBACK");
      if (!found.empty()) sayGone(writer_, found);
      refuseRest(StoreOutcome::kUnavailable, "the store is gone");
    } else if (!run(commit_)) {
      if (stopping_)
        refuseRest(StoreOutcome::kUnavailable, "the server is stopping");
      else
        cannotWrite();
      run(writer_, "ROLLBACK");
    } else if (fileIsGone(&found) &&
               !(found.empty() ? walLost_ && copyWal(writer_) : sayGone(writer_, found))) {
      // Gone since the look before the COMMIT: what was committed is in
      // files a restart would not read, unless the WAL was copied.
      refuseRest(StoreOutcome::kUnavailable, "the store is gone");
    }
  }
  writerWait_.by = std::chrono::steady_clock::time_point::max();
  for (size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(outcomes[i]));
}

// Whether a file the store opened is no longer at its path, whole: once
// true, true for good.  The look that finds it so gives the log line's
// start in *found, for sayGone.
bool RegistrationStore::fileIsGone(std::string* found) {
  if (path_.empty()) return false;
  if (gone_) return true;
  std::lock_guard<std::mutex> lock(fileMutex_);
  if (gone_) return true;
  for (WatchedFile& file : files_) {
    if (!file.watched) continue;
    struct stat about;
    const char* what = nullptr;
    if (stat(file.path.c_str(), &about) != 0)
      what = "is gone from its path";
    else if (about.st_dev != file.device || about.st_ino != file.inode)
      what = "was replaced by another file";
    else if (about.st_nlink == 0)
      what = "was unlinked";
    else if (!file.mayShrink && about.st_size < file.size)
      what = "was cut shorter";
    if (what == nullptr) {
      file.size = about.st_size;
      continue;
    }
    walLost_ = &file != &files_[0];
    gone_ = true;
    if (found != nullptr) *found = "store: " + escapeForLog(file.path) + " " + what;
    return true;
  }
  return false;
}

// Says once that the store is gone (`line`, from fileIsGone), when it is
// for the WAL or the shared memory once what the WAL holds was copied
// into the file through `via`, the calling thread's connection (out of
// any transaction): true when it was copied whole.
bool RegistrationStore::sayGone(sqlite3* via, std::string line) {
  bool copied = walLost_ && copyWal(via);
  if (walLost_)
    line += copied ? "; what its WAL held was copied into " + escapeForLog(path_)
                   : "; what its WAL held could not be copied into " + escapeForLog(path_) + " (" +
                         escapeForLog(sqlite3_errmsg(via)) + ") and is not found after a restart";
  logLine(line + "; every registration from now on is refused");
  return copied;
}

// Copies every frame of the WAL the store has open into the file, and
// syncs it: true when all of it is there.  Waits for a commit in progress
// (within the lock wait), also through the checkpointer, which otherwise
// gives way at once.
bool RegistrationStore::copyWal(sqlite3* via) {
  if (via == checkpointer_) checkpointerWait_.most = lockWait_;
  int frames = 0, copied = 0;
  int status = sqlite3_wal_checkpoint_v2(via, nullptr, SQLITE_CHECKPOINT_FULL, &frames, &copied);
  if (via == checkpointer_) checkpointerWait_.most = std::chrono::milliseconds(0);
  return status == SQLITE_OK && copied == frames;
}

void RegistrationStore::checkpointEachPeriod() {
  std::unique_lock<std::mutex> lock(checkpointMutex_);
  int framesBefore = -1;
  while (!checkpointWake_.wait_for(lock, checkPeriod_, [this] { return checkpointsStopping_; })) {
    // Before the checkpoint, which would grow a file cut shorter again.
    std::string found;
    if (fileIsGone(&found)) {
      if (!found.empty()) sayGone(checkpointer_, found);
      continue;
    }
    // Passive: copies what no reader needs any more, never waits for a writer.
    int frames = 0, copied = 0;
    int status = sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                           &frames, &copied);
    // Busy: the writer's own checkpoint (a WAL past 64 MiB) is running.
    if (status == SQLITE_BUSY) continue;
    if (status != SQLITE_OK) {
      logLine(std::string("store: checkpoint: ") + sqlite3_errmsg(checkpointer_));
      continue;
    }
    // Idle (nothing written for a period) and all copied: the WAL is
    // emptied, so that a quiet server holds a small one.  A request that
    // comes meanwhile makes it give up (busy), to try again later.
    if (frames > 0 && copied == frames && frames == framesBefore)
      sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                nullptr);
    framesBefore = frames;
  }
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
