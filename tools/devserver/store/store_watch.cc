// SPDX-License-Identifier: MIT
#include "devserver/store/store_watch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "devserver/log.h"

// Takes the device, inode and size of the three files with lstat at the open, and compares them
// with a fresh lstat at every look until the first mismatch, which is then kept for good. The look
// that finds it hands its text to sayGone, which copies the WAL if need be before it logs.
StoreWatch::StoreWatch(const std::string& path, const std::string& shownName,
                       std::chrono::milliseconds lockWait)
    : path_(path), lockWait_(lockWait) {
  // The database must stay first: index 0 alone has to exist and may not shrink, and isGone tells
  // a lost WAL by comparing with files_[0].
  const char* suffixes[] = {"", "-wal", "-shm"};
  for (int i = 0; i < 3; ++i) {
    WatchedFile& file = files_[i];
    file.path = path + suffixes[i];
    file.mayShrink = i != 0;
    struct stat about;
    if (lstat(file.path.c_str(), &about) != 0) {
      // No WAL where the file system cannot hold one: nothing to watch.
      if (i == 0)
        throw std::runtime_error("cannot open store " + shownName + ": " + strerror(errno));
      continue;
    }
    file.watched = true;
    file.device = about.st_dev;
    file.inode = about.st_ino;
    file.size = about.st_size;
  }
}

bool StoreWatch::isGone(std::string* found) {
  if (gone_) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have found it while this one waited for the mutex; *found then stays
  // untouched, so one caller has a line to log.
  if (gone_) return true;
  for (WatchedFile& file : files_) {
    if (!file.watched) continue;
    struct stat about;
    const char* what = nullptr;
    // Not followed: a symlink put in a file's place replaced it.
    if (lstat(file.path.c_str(), &about) != 0)
      what = "is gone from its path";
    else if (about.st_dev != file.device || about.st_ino != file.inode)
      what = "was replaced by another file";
    else if (about.st_nlink == 0)
      what = "was unlinked";
    else if (!file.mayShrink && about.st_size < file.size)
      what = "was cut shorter";
    if (what == nullptr) {
      // The bound follows growth: a database grown from 4096 to 8192 bytes counts as cut shorter
      // when seen at 4096 again.
      file.size = about.st_size;
      continue;
    }
    // Set before gone_, so a thread that reads gone_ without the mutex finds walLost_ settled. The
    // first mismatch decides: with both database and WAL replaced, this is false.
    walLost_ = &file != &files_[0];
    gone_ = true;
    if (found != nullptr) *found = "store: " + escapeForLog(file.path) + " " + what;
    return true;
  }
  return false;
}

bool StoreWatch::sayGone(sqlite3* via, LockWaiter& waiter, std::string line) {
  bool copied = walLost_ && copyWal(via, waiter);
  if (walLost_)
    line += copied ? "; what its WAL held was copied into " + escapeForLog(path_)
                   : "; what its WAL held could not be copied into " + escapeForLog(path_) + " (" +
                         escapeForLog(sqlite3_errmsg(via)) + ") and is not found after a restart";
  logLine(line + "; every registration from now on is refused");
  return copied;
}

bool StoreWatch::copyWal(sqlite3* via, LockWaiter& waiter) {
  // The checkpointer otherwise gives way at once.
  auto most = waiter.most;
  waiter.most = lockWait_;
  int frames = 0, copied = 0;
  int status = sqlite3_wal_checkpoint_v2(via, nullptr, SQLITE_CHECKPOINT_FULL, &frames, &copied);
  waiter.most = most;
  // 9 of 12 frames copied gives false; an empty WAL, 0 of 0, gives true.
  return status == SQLITE_OK && copied == frames;
}
