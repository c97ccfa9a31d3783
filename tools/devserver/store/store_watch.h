// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "devserver/store/sqlite_handle.h"
#include "devserver/store/store_opener.h"

// The watch on a file store's files: the database, its WAL and its shared
// memory (`-wal`, `-shm`) at the store's one resolved path, each known by
// the device and inode it had when the store opened it (no symlink
// followed: one put in a file's place replaces it).  Once the file is unlinked, replaced by another
// or cut shorter, or one of the other two unlinked or replaced, the store is "gone", for good. What
// the store has open then no longer is what a restart would read: gone for the WAL or the shared
// memory, what the WAL holds is copied into the file through a connection that has it open.
//
// Threads.  Any thread may call every member at once: the files' record
// is guarded by a mutex of its own, and whether the store is gone is an
// atomic, read without it.  Built and destroyed by the store's own thread,
// once no other uses it.  A connection given to `sayGone` or `copyWal`
// belongs to the calling thread, as its LockWaiter does.
class StoreWatch {
 public:
  // Records the files at `path` as they are now; throws std::runtime_error
  // ("cannot open store NAME: ...") when the database file is not there.
  // A WAL or shared memory that is not there (a file system that cannot
  // hold one) is not watched.
  StoreWatch(const std::string& path, const std::string& shownName,
             std::chrono::milliseconds lockWait);
  StoreWatch(const StoreWatch&) = delete;
  StoreWatch& operator=(const StoreWatch&) = delete;

  // Whether a file is no longer at its path, whole: once true, true for
  // good.  The look that finds it so gives the log line's start in
  // *found, for sayGone (the others leave it empty).
  bool isGone(std::string* found);
  // Gone for the WAL or the shared memory, rather than for the file.
  bool walLost() const { return walLost_; }

  // Says once that the store is gone (`line`, from isGone); gone for the
  // WAL or the shared memory, first copies what the WAL holds through
  // `via` (out of any transaction): true when it was copied whole.
  bool sayGone(sqlite3* via, LockWaiter& waiter, std::string line);
  // Copies every frame of the WAL `via` has open into the file, and syncs
  // it: true when all of it is there.  Waits for a commit in progress
  // within the lock wait, whatever `waiter` waits otherwise.
  bool copyWal(sqlite3* via, LockWaiter& waiter);

 private:
  struct WatchedFile {
    std::string path;
    bool watched = false;   // it was there at the open
    bool mayShrink = true;  // the WAL and the shared memory are cut back as used
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
  };

  std::string path_;
  std::chrono::milliseconds lockWait_;
  std::mutex mutex_;      // guards files_, and gone_'s and walLost_'s change
  WatchedFile files_[3];  // the file, its WAL, its shared memory
  std::atomic<bool> gone_{false};
  std::atomic<bool> walLost_{false};
};
