// SPDX-License-Identifier: MIT
#include "devserver/store/store_opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "devserver/log.h"

namespace {

// A wait this long for a lock says so (when its waiter logs).
constexpr auto kLockWaitSaid = std::chrono::seconds(1);
// Symlinks followed to a new store's place, at most, as the system's own
// lookups follow (POSIX asks at least 8).
constexpr int kMostLinks = 40;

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

// What the writer runs before anything else, in this order.
const char* const kWriterPragmas[] = {
    // Readers never wait for the writer; and a file that is not a
    // database shows here, at its first read.
    "PRAGMA journal_mode=WAL",
    // A commit returns once the WAL is on the disk (NORMAL would let the
    // last commits go in a power cut).
    "PRAGMA synchronous=FULL",
    // On macOS that sync is a plain fsync, which leaves the data in the
    // drive's cache: F_FULLFSYNC flushes the cache too, at commits and
    // checkpoints (SQLite ignores both elsewhere).
    "PRAGMA fullfsync=ON",
    "PRAGMA checkpoint_fullfsync=ON",
    // Checkpoints (which wait for the disk) run on a thread of their own,
    // not in the commit of whichever batch passes the WAL's threshold;
    // only a WAL that grows past 64 MiB between two of them (steady heavy
    // writes) is checkpointed by the commit that passes it, so that it
    // stays near that size.
    "PRAGMA wal_autocheckpoint=16384",
    // Once checkpointed, a WAL larger than this is cut back when reused.
    "PRAGMA journal_size_limit=67108864",
};

void execute(sqlite3* db, const char* sql, const std::string& what) {
  if (!run(db, sql)) failWith(db, what);
}

// A URI for sqlite3_open_v2: the file, or a database in this process's
// memory that all connections share.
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

// The first line `PRAGMA quick_check` gives: "ok" for a sound database.
std::string quickCheck(sqlite3* db) {
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(db);
  SqliteStatement owned(check);
  if (sqlite3_step(check) == SQLITE_ROW) return columnText(check, 0);
  return sqlite3_errmsg(db);
}

// The bound is the database's size in pages, which SQLite checks as it
// grows one, so that a request passing it fails cleanly with SQLITE_FULL;
// the memory file itself may grow a few pages further.
void boundMemory(sqlite3* db, size_t memoryLimit, const std::string& cannotOpen) {
  sqlite3_int64 fileLimit = static_cast<sqlite3_int64>(memoryLimit) + (1 << 20);
  sqlite3_file_control(db, "main", SQLITE_FCNTL_SIZE_LIMIT, &fileLimit);
  int pageSize = 4096;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &query, nullptr) == SQLITE_OK) {
    SqliteStatement owned(query);
    if (sqlite3_step(query) == SQLITE_ROW) pageSize = sqlite3_column_int(query, 0);
  }
  std::string limitPages =
      "PRAGMA max_page_count=" + std::to_string(std::max<size_t>(memoryLimit / pageSize, 16));
  execute(db, limitPages.c_str(), cannotOpen);
}

// realpath(3) of `path`, or empty with errno set.
std::string realPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string resolved(real);
  free(real);
  return resolved;
}

// The directory part of `path`, with its slash ("./" when none).
std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// `path`, or the file the symlinks it names lead to, followed one by one
// (realpath refuses a link to a file not there yet).
std::string linksFollowed(std::string path, const std::string& cannotOpen) {
  for (int links = 0;; ++links) {
    struct stat about;
    if (lstat(path.c_str(), &about) != 0 || !S_ISLNK(about.st_mode)) return path;
    if (links == kMostLinks) throw std::runtime_error(cannotOpen + strerror(ELOOP));
    std::string target(4096, '\0');
    ssize_t length;
    while ((length = readlink(path.c_str(), &target[0], target.size())) >= 0 &&
           static_cast<size_t>(length) == target.size())
      target.resize(target.size() * 2);
    if (length < 0) throw std::runtime_error(cannotOpen + strerror(errno));
    target.resize(static_cast<size_t>(length));
    if (target.empty() || target[0] != '/') target.insert(0, directoryOf(path));
    path = target;
  }
}

// A store not there yet: its directory resolved, its name joined, and the
// file made empty there (an empty file is a new database), so that what
// stops its making is reported as the system gives it.
std::string newStorePath(const std::string& given, const std::string& cannotOpen) {
  std::string named = linksFollowed(given, cannotOpen);
  std::string name = named.substr(named.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..")
    throw std::runtime_error(cannotOpen + "not a file name");
  std::string directory = realPath(directoryOf(named));
  if (directory.empty()) throw std::runtime_error(cannotOpen + strerror(errno));
  std::string path = directory + (directory == "/" ? "" : "/") + name;
  int made = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (made < 0 && errno != EEXIST) throw std::runtime_error(cannotOpen + strerror(errno));
  if (made >= 0) close(made);
  return path;  // made by another meanwhile: judged as any existing store
}

}  // namespace

std::string resolveStorePath(const std::string& given) {
  std::string cannotOpen = "cannot open store " + given + ": ";
  if (given.empty()) throw std::runtime_error(cannotOpen + "not a file name");
  std::string path = realPath(given);
  if (path.empty() && errno != ENOENT) throw std::runtime_error(cannotOpen + strerror(errno));
  if (path.empty()) path = newStorePath(given, cannotOpen);
  // SQLite would block on a FIFO and read a device without end.
  struct stat about;
  if (lstat(path.c_str(), &about) != 0) throw std::runtime_error(cannotOpen + strerror(errno));
  if (!S_ISREG(about.st_mode)) throw std::runtime_error(cannotOpen + "not a regular file");
  if (access(path.c_str(), R_OK | W_OK) != 0)
    throw std::runtime_error(cannotOpen + strerror(errno));
  return path;
}

int waitForLock(void* context, int tries) {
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
      std::min<std::chrono::steady_clock::duration>(waiter->retry, giveUpAt - now));
  return 1;
}

SqliteConnection openStoreConnection(const std::string& path, const std::string& shownName,
                                     LockWaiter* waiter) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
#if defined(SQLITE_OPEN_NOFOLLOW)
  // The path was resolved once: a symlink found there now was put there since.
  if (!path.empty()) flags |= SQLITE_OPEN_NOFOLLOW;
#endif
  int status = sqlite3_open_v2(uriFor(path).c_str(), &db, flags, nullptr);
  SqliteConnection connection(db);
  if (status != SQLITE_OK) {
    std::string reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    if (db != nullptr && sqlite3_system_errno(db) != 0)
      reason += std::string(" (") + strerror(sqlite3_system_errno(db)) + ")";
    throw std::runtime_error("cannot open store " + shownName + ": " + reason);
  }
  sqlite3_extended_result_codes(db, 1);
  // Readers wait for a commit in progress rather than fail, and a start
  // waits for another process that holds the file locked.
  sqlite3_busy_handler(db, waitForLock, waiter);
  return connection;
}

SqliteConnection openStoreWriter(const std::string& path, const std::string& shownName,
                                 size_t memoryLimit, LockWaiter* waiter) {
  std::string cannotOpen = "cannot open store " + shownName;
  SqliteConnection writer = openStoreConnection(path, shownName, waiter);
  for (const char* pragma : kWriterPragmas) execute(writer.get(), pragma, cannotOpen);
  execute(writer.get(), kSchema, cannotOpen);
  // A WAL left by a crash is copied in and emptied before serving.
  if (!path.empty() && sqlite3_wal_checkpoint_v2(writer.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                                 nullptr, nullptr) != SQLITE_OK)
    logLine(std::string("store: checkpoint: ") + sqlite3_errmsg(writer.get()));
  std::string verdict = quickCheck(writer.get());
  if (verdict != "ok")
    throw std::runtime_error("store " + shownName + " is malformed (" + escapeForLog(verdict) +
                             "); not serving it");
  if (path.empty()) boundMemory(writer.get(), memoryLimit, cannotOpen);
  return writer;
}

SqliteConnection openStoreCheckpointer(const std::string& path, const std::string& shownName,
                                       LockWaiter* waiter) {
  SqliteConnection checkpointer = openStoreConnection(path, shownName, waiter);
  // A connection that has not read the database has not opened its WAL
  // either, and a checkpoint through it would copy nothing.
  execute(checkpointer.get(), "SELECT count(*) FROM sqlite_master",
          "cannot open store " + shownName);
  return checkpointer;
}
