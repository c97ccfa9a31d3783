// SPDX-License-Identifier: MIT
#include "devserver/store/store_checkpoints.h"

#include "devserver/log.h"

StoreCheckpoints::StoreCheckpoints(const std::string& path, const std::string& shownName,
                                   StoreWatch& watch, const std::atomic<bool>& stopping,
                                   std::chrono::milliseconds lockWait,
                                   std::chrono::milliseconds period)
    : watch_(watch),
      period_(period),
      waiter_{&stopping, lockWait},
      connection_(openStoreCheckpointer(path, shownName, &waiter_)) {
  // It gives way to requests at once rather than hold them up.
  waiter_.most = std::chrono::milliseconds(0);
  thread_ = std::thread([this] { checkpointEachPeriod(); });
}

StoreCheckpoints::~StoreCheckpoints() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StoreCheckpoints::checkpointEachPeriod() {
  sqlite3* checkpointer = connection_.get();
  std::unique_lock<std::mutex> lock(mutex_);
  int framesBefore = -1;
  while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
    // Before the checkpoint, which would grow a file cut shorter again.
    std::string found;
    if (watch_.isGone(&found)) {
      if (!found.empty()) watch_.sayGone(checkpointer, waiter_, found);
      continue;
    }
    // Passive: copies what no reader needs any more, never waits for a writer.
    int frames = 0, copied = 0;
    int status = sqlite3_wal_checkpoint_v2(checkpointer, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                           &frames, &copied);
    // Busy: the writer's own checkpoint (a WAL past 64 MiB) is running.
    if (status == SQLITE_BUSY) continue;
    if (status != SQLITE_OK) {
      logLine(std::string("store: checkpoint: ") + sqlite3_errmsg(checkpointer));
      continue;
    }
    // Idle (nothing written for a period) and all copied: the WAL is
    // emptied.  A request that comes meanwhile makes it give up (busy),
    // to try again later.
    if (frames > 0 && copied == frames && frames == framesBefore)
      sqlite3_wal_checkpoint_v2(checkpointer, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                nullptr);
    framesBefore = frames;
  }
}
