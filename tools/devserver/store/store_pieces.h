// SPDX-License-Identifier: MIT
// What of the in-memory store is not to be found yet: the rows of a batch
// its committer stores in pieces.  An in-memory database lets no reader
// in while a transaction writes, so a large batch (a registration of
// 100,000 digests, about a tenth of a second of insertions) is stored
// 250 rows a transaction, readers coming in between; its rows, from
// `hiddenFrom` on, are found by no one until the committer makes them all
// visible at once, the batch's own COMMIT, or removes those of a request
// that failed (store_committer.h).  Rows of small requests the committer
// stores between two pieces take ids below `hiddenFrom`, and are found at
// once.
//
// Threads: the committer alone changes it; readers (`find`, on any
// thread) read it as `visibleBelow` says.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

class HiddenRows {
 public:
  static constexpr sqlite3_int64 kNone = std::numeric_limits<sqlite3_int64>::max();

  // `readers` is held by each reader for its whole lookup; it must
  // outlive this.
  explicit HiddenRows(std::mutex& readers) : readers_(readers) {}

  // The committer, before the first piece of a batch whose rows have ids
  // from `first` on.
  void hideFrom(sqlite3_int64 first) {
    hiddenFrom_ = first;
    ++batches_;
  }
  // The committer, once the last piece of the batch committed.
  void showAll() { hiddenFrom_ = kNone; }
  // The committer, between two pieces: waits for the lookup under way,
  // which may be waiting for the piece's lock, so that the next piece,
  // begun a moment after, never keeps readers out for longer than one.
  // On a CPU shared with the server's threads, it also lets them run
  // first (a yield), so that they answer meanwhile.
  void letReadersIn() {
    { std::lock_guard<std::mutex> turn(readers_); }
    std::this_thread::yield();
  }

  // Runs `query(below)` (a lookup that sees rows with ids below `below`
  // only) until no batch began while it ran, so that it never sees part
  // of one: a batch that began before it is hidden by `below`, one that
  // began during it is seen as begun, and the query runs again.
  template <class Query>
  auto visibleBelow(Query query) {
    for (;;) {
      uint64_t before = batches_;
      auto found = query(hiddenFrom_.load());
      if (batches_ == before) return found;
    }
  }

 private:
  std::mutex& readers_;
  std::atomic<sqlite3_int64> hiddenFrom_{kNone};
  std::atomic<uint64_t> batches_{0};
};
