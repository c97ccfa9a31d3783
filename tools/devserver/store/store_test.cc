// SPDX-License-Identifier: MIT
#include "devserver/store/sqlite_store.h"
#include "devserver/store/store_committer.h"
#include "devserver/store/store_opener.h"
#include "files.h"
#include "support/time_bounds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// `count` distinct digests, each 64 hex characters, in one block.
std::string digestBlock(size_t first, size_t count) {
  std::string block;
  block.reserve(count * 64);
  char digest[65];
  for (size_t i = 0; i < count; ++i) {
    snprintf(digest, sizeof digest, "%064zx", first + i);
    block += digest;
  }
  return block;
}

RegistrationRequest requestOf(const std::string& block) {
  RegistrationRequest request;
  for (size_t at = 0; at < block.size(); at += 64)
    request.hashes.push_back(std::string_view(block).substr(at, 64));
  return request;
}

// In memory a caller commits what waits, but only a few small batches of
// it: a steady stream of requests, or one larger than a caller's batch,
// is handed to the standby thread, so that the caller (a server thread,
// with connections of its own) comes back at once.
TEST(RegistrationStoreTest, ACallerCommitsAFewBatchesAndHandsTheRestOver) {
  SqliteStore store("", size_t{1} << 30);
  constexpr size_t kRequests = 8, kDigests = kMaxDigestsPerRequest;  // a batch each
  std::vector<std::string> blocks;
  for (size_t i = 0; i < kRequests; ++i) blocks.push_back(digestBlock(i * kDigests, kDigests));
  std::atomic<size_t> stored{0};
  auto done = [&](StoreOutcome outcome) {
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    ++stored;
  };
  std::vector<RegistrationRequest> requests;
  for (const std::string& block : blocks) requests.push_back(requestOf(block));
  size_t storedWhenLeaderCameBack = kRequests;
  std::thread leader([&] {
    store.addAsync(requests[0], done);
    storedWhenLeaderCameBack = stored;
  });
  // The others arrive while the leader commits its first batch (a
  // hundred thousand rows take a good part of a second).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (size_t i = 1; i < kRequests; ++i) store.addAsync(requests[i], done);
  leader.join();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stored < kRequests && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(kRequests, stored.load());
  // More than a caller's batch holds: none of it was its to commit.
  EXPECT_EQ(0u, storedWhenLeaderCameBack);
  EXPECT_TRUE(store.find(std::string_view(blocks[kRequests - 1]).substr(0, 64)).has_value());
}

// In memory a registration of the most digests a request holds is stored
// in pieces, off the caller's thread: lookups are answered while it is
// being stored (not held until it is in), no part of it is ever found
// alone, and all of it is once its outcome is told.
TEST(RegistrationStoreTest, ALargeRegistrationInMemoryLetsLookupsInAndShowsAllAtOnce) {
  SqliteStore store("", size_t{1} << 30);
  std::string before = digestBlock(1u << 30, 1);
  addAndWait(store, requestOf(before));
  std::string block = digestBlock(0, kMaxDigestsPerRequest);
  std::string_view first = std::string_view(block).substr(0, 64);
  std::string_view last = std::string_view(block).substr(block.size() - 64);
  std::atomic<bool> told{false};
  store.addAsync(requestOf(block), [&](const StoreOutcome& outcome) {
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    told = true;
  });
  int lookupsMeanwhile = 0;
  bool partSeen = false;
  while (!told) {
    // Its rows go in first to last: the first found and then the last
    // not is a part of it seen.
    if (store.find(first).has_value() && !store.find(last).has_value()) partSeen = true;
    EXPECT_TRUE(store.find(std::string_view(before).substr(0, 64)).has_value());
    ++lookupsMeanwhile;
  }
  EXPECT_FALSE(partSeen) << "a part of it was found";
  EXPECT_TRUE(store.find(first).has_value());
  EXPECT_TRUE(store.find(last).has_value());
  // A hundred pieces, a lookup let in after each (held off by the one
  // transaction, a few got in before it began).
  EXPECT_GE(lookupsMeanwhile, 50);
}

// The rows in the store, hidden ones too, as a connection of its own sees
// them; -1 when it cannot read them.
sqlite3_int64 rowsIn(sqlite3* peek) {
  sqlite3_stmt* count = nullptr;
  if (sqlite3_prepare_v2(peek, "SELECT count(*) FROM registrations", -1, &count, nullptr) !=
      SQLITE_OK)
    return -1;
  sqlite3_int64 rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
  sqlite3_finalize(count);
  return rows;
}

// Holds a read transaction on `peek` once it sees some but not all of the
// `large` rows after the `before` there were (true), or finds the large
// registration told first (false).  An in-memory database lets no COMMIT
// through while the transaction is held.
bool caughtBetweenPieces(sqlite3* peek, sqlite3_int64 before, sqlite3_int64 large,
                         const std::atomic<bool>& told) {
  bool caught = false;
  EXPECT_TRUE(waitFor(
      [&] {
        if (!run(peek, "BEGIN")) return false;
        sqlite3_int64 rows = rowsIn(peek);
        caught = before < rows && rows < before + large;
        if (!caught) run(peek, "COMMIT");
        return caught || told;
      },
      std::chrono::milliseconds(60000), std::chrono::milliseconds(1)))
      << "the large registration was neither seen in pieces nor told";
  return caught;
}

// What a small registration saw when it was told its outcome.
struct SmallTold {
  std::atomic<bool> told{false};
  bool largeToldBefore = true;
  bool foundThen = false;
  bool largeFoundThen = true;
  std::string retrievalId;
};

// In memory, a small registration that comes while a large one is being
// stored in pieces is committed between two of them and told before the
// large ones are, also one queued before it: it waits for no large one.
// Its rows are found at once, and a digest both register is found as the
// small one registered it, shown first.  The test holds the large one
// between two pieces with a read lock of its own (an in-memory database
// lets no COMMIT through while one is held), taken once some but not all
// of its rows are in.
TEST(RegistrationStoreTest, ASmallRegistrationIsCommittedBetweenALargeOnesPieces) {
  SqliteStore store("", size_t{1} << 30);
  std::atomic<bool> notStopping{false};
  LockWaiter waiter{&notStopping, std::chrono::milliseconds(60000), std::chrono::microseconds(100)};
  SqliteConnection peek = openStoreConnection("", "(memory)", &waiter);
  constexpr auto kLarge = static_cast<sqlite3_int64>(kMaxDigestsPerRequest);
  SmallTold small;
  bool caught = false;
  std::string block, smallBlock;
  const std::string next = digestBlock(size_t{1} << 32, kMaxDigestsPerRequest);
  for (size_t attempt = 0; attempt < 20 && !caught; ++attempt) {
    block = digestBlock(attempt * kMaxDigestsPerRequest, kMaxDigestsPerRequest);
    sqlite3_int64 before = rowsIn(peek.get());
    std::atomic<bool> largeTold{false};
    store.addAsync(requestOf(block), [&](const StoreOutcome& outcome) {
      EXPECT_TRUE(outcome.ok()) << outcome.message;
      largeTold = true;
    });
    caught = caughtBetweenPieces(peek.get(), before, kLarge, largeTold);
    std::atomic<bool> nextTold{false};
    if (caught) {
      // Another large one queued before the small one, which goes past it.
      store.addAsync(requestOf(next), [&](const StoreOutcome& outcome) {
        EXPECT_TRUE(outcome.ok()) << outcome.message;
        nextTold = true;
      });
      // Its first digest, and one of its own.
      smallBlock = block.substr(0, 64) + digestBlock((1u << 30) + attempt, 1);
      store.addAsync(requestOf(smallBlock), [&](const StoreOutcome& outcome) {
        EXPECT_TRUE(outcome.ok()) << outcome.message;
        small.largeToldBefore = largeTold || nextTold;
        small.foundThen = store.find(std::string_view(smallBlock).substr(64)).has_value();
        small.largeFoundThen = store.find(std::string_view(block).substr(64, 64)).has_value();
        if (outcome.ok())
          small.retrievalId.assign(outcome.stored.retrievalIds[0].data(),
                                   outcome.stored.retrievalIds[0].size());
        small.told = true;
      });
      ASSERT_TRUE(run(peek.get(), "COMMIT"));
      ASSERT_TRUE(waitFor([&] { return small.told.load(); }, std::chrono::milliseconds(60000)));
    }
    ASSERT_TRUE(waitFor([&] { return largeTold && (!caught || nextTold); },
                        std::chrono::milliseconds(60000)));
  }
  ASSERT_TRUE(caught) << "no large registration was seen in pieces";
  EXPECT_FALSE(small.largeToldBefore) << "the small registration waited for the large one";
  EXPECT_TRUE(small.foundThen) << "the small registration was hidden with the large one";
  EXPECT_FALSE(small.largeFoundThen) << "a part of the large registration was found";
  std::optional<Registration> both = store.find(std::string_view(smallBlock).substr(0, 64));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(small.retrievalId, both->retrievalId);
  EXPECT_TRUE(store.find(std::string_view(block).substr(0, 64)).has_value());
}

// Work put off by a thread that can, run when the test says.
struct PutOff {
  bool can = true;
  std::vector<std::function<void()>> work;
  bool take(std::function<void()> later) {
    if (can) work.push_back(std::move(later));
    return can;
  }
  SqliteStore::Deferral deferral() {
    return [this](std::function<void()> later) { return take(std::move(later)); };
  }
  void runAll() {
    while (!work.empty()) {
      std::vector<std::function<void()>> now;
      now.swap(work);
      for (auto& one : now) one();
    }
  }
};

// A thread that can put off work commits what it adds once it handled
// its events at hand, and tells each outcome on that thread; one that
// cannot commits at once; what is gathered when the stop comes, or when
// its thread ends, is refused.
TEST(RegistrationStoreTest, WhatAThreadAddsIsCommittedWhenItPutsItOff) {
  SqliteStore store("", size_t{1} << 30);
  PutOff putOff;
  store.deferCommits(putOff.deferral());
  std::vector<std::string> blocks;
  for (size_t i = 0; i < 4; ++i) blocks.push_back(digestBlock(i * 10, 10));
  std::vector<int> told;
  auto tell = [&](StoreOutcome outcome) { told.push_back(outcome.status); };
  for (size_t i = 0; i < 3; ++i) store.addAsync(requestOf(blocks[i]), tell);
  EXPECT_TRUE(told.empty());
  EXPECT_FALSE(store.find(std::string_view(blocks[0]).substr(0, 64)));
  ASSERT_EQ(1u, putOff.work.size()) << "one commit for what came together";
  putOff.runAll();
  EXPECT_EQ((std::vector<int>{200, 200, 200}), told);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(store.find(std::string_view(blocks[i]).substr(0, 64)));

  putOff.can = false;
  store.addAsync(requestOf(blocks[3]), tell);
  EXPECT_EQ(4u, told.size()) << "a thread that cannot put off commits at once";
  EXPECT_TRUE(store.find(std::string_view(blocks[3]).substr(0, 64)));

  putOff.can = true;
  std::string lateBlock = digestBlock(100, 10);
  store.addAsync(requestOf(lateBlock), tell);
  store.stop();
  putOff.runAll();
  EXPECT_EQ(503, told.back());
  EXPECT_FALSE(store.find(std::string_view(lateBlock).substr(0, 64)));
}

TEST(RegistrationStoreTest, WhatAnEndingThreadGatheredIsRefused) {
  SqliteStore store("", size_t{1} << 30);
  PutOff putOff;  // never run
  store.deferCommits(putOff.deferral());
  std::string block = digestBlock(0, 10);
  std::atomic<int> told{0};
  std::thread([&] {
    store.addAsync(requestOf(block), [&](StoreOutcome outcome) { told = outcome.status; });
  }).join();
  EXPECT_EQ(503, told.load());
  EXPECT_FALSE(store.find(std::string_view(block).substr(0, 64)));
}

// Each thread's own work put off, as a server thread's.
thread_local PutOff tPutOff;

// Threads adding at once to the store at `path` (empty: in memory), half
// of them putting their commits off, take turns without losing a request:
// each is told once, and what was told stored is found.  With a stop that
// comes once the first half was told, while the threads add the second,
// each is still told once, the first half stored, the rest stored or 503.
void noRequestIsLost(const std::string& path, bool stopAmid) {
  constexpr int kThreads = 8, kRounds = 150, kPerRound = 4;
  constexpr int kRequests = kThreads * kRounds * kPerRound;
  std::vector<std::string> blocks;
  for (int i = 0; i < kRequests; ++i) blocks.push_back(digestBlock(static_cast<size_t>(i), 1));
  SqliteStore store(path, size_t{1} << 30);
  store.deferCommits([](std::function<void()> work) { return tPutOff.take(std::move(work)); });
  std::vector<std::atomic<int>> timesTold(kRequests);
  std::vector<std::atomic<int>> statuses(kRequests);
  std::atomic<int> told{0};
  std::atomic<bool> secondHalf{!stopAmid};
  std::atomic<bool> lost{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      tPutOff.can = t % 2 == 0;
      for (int round = 0; round < kRounds; ++round) {
        while (round == kRounds / 2 && !secondHalf) std::this_thread::yield();
        for (int k = 0; k < kPerRound; ++k) {
          int i = (round * kThreads + t) * kPerRound + k;
          store.addAsync(requestOf(blocks[i]), [&, i](StoreOutcome outcome) {
            statuses[i] = outcome.status;
            ++timesTold[i];
            ++told;
          });
        }
        tPutOff.runAll();
        // All of this round told, by whoever led: a request left to a
        // leader that had ended already, or left queued at the stop, would
        // never be.
        int roundTold = (round + 1) * kThreads * kPerRound;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (told < roundTold && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
        if (told < roundTold) return lost.store(true);
      }
    });
  }
  if (stopAmid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (told < kRequests / 2 && !lost && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(kRequests / 2, told.load());
    secondHalf = true;
    store.stop();
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_FALSE(lost.load()) << "a round was never all told";
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(1, timesTold[i].load()) << "request " << i;
    bool firstHalf = i < kRequests / 2;
    ASSERT_TRUE(statuses[i] == 200 || (stopAmid && !firstHalf && statuses[i] == 503))
        << "request " << i << ": " << statuses[i];
    if (statuses[i] == 200) {
      ASSERT_TRUE(store.find(std::string_view(blocks[i]).substr(0, 64)).has_value()) << i;
    }
  }
}

// In memory the callers take turns; a file store's writer thread commits.
TEST(RegistrationStoreTest, NoRequestIsLostWhileThreadsTakeTurns) {
  ScratchDir scratch;
  for (const std::string& path : {std::string(), scratch.path("store.db")}) {
    for (bool stopAmid : {false, true}) {
      SCOPED_TRACE((path.empty() ? "in memory, " : "in a file, ") +
                   std::string(stopAmid ? "a stop among them" : "no stop"));
      std::remove(path.c_str());
      noRequestIsLost(path, stopAmid);
    }
  }
}

// A file store's writer held up by a lock another connection holds: a
// stop ends the commit under way, answered 503, and answers 503 every
// request queued behind it, all before it returns.  The first request is
// a commit's most digests, so that the others wait in the queue.
TEST(RegistrationStoreTest, AStopAnswersWhatWaitsBehindACommitHeldUp) {
  ScratchDir scratch;
  const std::string path = scratch.path("store.db");
  SqliteStore store(path, size_t{1} << 30);
  sqlite3* opened = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &opened));
  SqliteConnection other(opened);
  ASSERT_TRUE(run(other.get(), "BEGIN IMMEDIATE"));
  std::vector<std::string> blocks{digestBlock(0, kMaxDigestsPerRequest)};
  for (size_t i = 0; i < 8; ++i) blocks.push_back(digestBlock(kMaxDigestsPerRequest + i, 1));
  std::vector<std::atomic<int>> timesTold(blocks.size());
  std::vector<std::atomic<int>> statuses(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    store.addAsync(requestOf(blocks[i]), [&, i](StoreOutcome outcome) {
      statuses[i] = outcome.status;
      ++timesTold[i];
    });
  }
  store.stop();
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(1, timesTold[i].load()) << "request " << i;
    EXPECT_EQ(503, statuses[i].load()) << "request " << i;
  }
  EXPECT_TRUE(run(other.get(), "ROLLBACK"));
}

int rowCount(sqlite3* db) {
  sqlite3_stmt* count = nullptr;
  EXPECT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db, "SELECT count(*) FROM registrations", -1, &count, nullptr));
  SqliteStatement owned(count);
  EXPECT_EQ(SQLITE_ROW, sqlite3_step(count));
  return sqlite3_column_int(count, 0);
}

// Runs `check` against a committer of an in-memory store of `bytes`, in
// one transaction and in pieces; in pieces, no row is left hidden after.
void inEachCommitMode(size_t bytes, void (*check)(StoreCommitter&, sqlite3*)) {
  for (bool inPieces : {false, true}) {
    SCOPED_TRACE(inPieces ? "in pieces" : "in one transaction");
    std::atomic<bool> stopping{false};
    LockWaiter waiter{&stopping, std::chrono::milliseconds(1000)};
    std::mutex readers;
    HiddenRows hidden(readers);
    SqliteConnection writer = openStoreWriter("", "(memory)", bytes, &waiter);
    StoreCommitter committer(writer.get(), waiter, nullptr, stopping, inPieces ? &hidden : nullptr);
    check(committer, writer.get());
    EXPECT_EQ(HiddenRows::kNone, hidden.visibleBelow([](sqlite3_int64 below) { return below; }));
  }
}

void failsAlone(StoreCommitter& committer, sqlite3* writer);

// A request that fails in a batch fails alone, wherever it stands in it:
// the others are stored whole, it leaves nothing; in one transaction, or
// in pieces (in memory, a batch of more than a thousand rows), where every
// row is shown once the batch is in.
TEST(StoreCommitterTest, ARequestThatFailsFailsAlone) {
  inEachCommitMode(size_t{1} << 20, failsAlone);
}

void failsAlone(StoreCommitter& committer, sqlite3* writer) {
  std::string small = digestBlock(0, 50), large = digestBlock(1000, 20000);
  std::string later = digestBlock(100, 50), last = digestBlock(200, 50);
  struct Case {
    std::vector<const std::string*> blocks;
    std::vector<int> statuses;
  };
  const Case cases[] = {
      {{&large}, {507}},
      {{&small, &large, &later}, {200, 507, 200}},
      {{&large, &last}, {507, 200}},
  };
  int rows = 0;
  for (const Case& c : cases) {
    std::vector<PendingRegistration> batch;
    for (const std::string* block : c.blocks) batch.push_back({requestOf(*block), nullptr});
    std::vector<StoreOutcome> outcomes = committer.commit(batch);
    ASSERT_EQ(c.statuses.size(), outcomes.size());
    for (size_t i = 0; i < outcomes.size(); ++i) {
      EXPECT_EQ(c.statuses[i], outcomes[i].status) << outcomes[i].message;
      if (outcomes[i].ok()) {
        EXPECT_EQ(batch[i].request.hashes.size(), outcomes[i].stored.retrievalIds.size());
        rows += static_cast<int>(batch[i].request.hashes.size());
      }
    }
    EXPECT_EQ(rows, rowCount(writer));
  }
  EXPECT_EQ(150, rows);
}

void committedInTime(StoreCommitter& committer, sqlite3* writer);

// Just before its COMMIT a batch's requests are bound to it: one whose
// deadline passed, or that its server answered already, is refused 503
// and leaves nothing, the others are stored whole; the server then finds
// each claim decided as the store decided it.  So in one transaction and
// in pieces (the batch's rows shown at once being its COMMIT).
TEST(StoreCommitterTest, ARequestPastItsDeadlineBeforeTheCommitIsNotCommitted) {
  inEachCommitMode(size_t{1} << 30, committedInTime);
}

void committedInTime(StoreCommitter& committer, sqlite3* writer) {
  constexpr size_t kDigests = 1200;  // more than a piece: each in pieces
  auto now = std::chrono::steady_clock::now();
  auto later = now + std::chrono::hours(1), earlier = now - std::chrono::milliseconds(1);
  struct Case {
    const char* what;
    bool claimed;
    bool expiredFirst;  // by its server, before the commit
    bool boundFirst;    // by an earlier COMMIT's try
    std::chrono::steady_clock::time_point deadline;
    int status;
    bool serverAnswers503;  // what the server's expire() then says
  } cases[] = {
      {"no claim, in time", false, false, false, later, 200, false},
      {"no claim, past its deadline", false, false, false, earlier, 503, false},
      {"in time", true, false, false, later, 200, false},
      {"answered 503 by its server", true, true, false, later, 503, true},
      {"past its deadline", true, false, false, earlier, 503, true},
      {"bound before its deadline passed", true, false, true, earlier, 200, false},
  };
  std::vector<std::string> blocks;
  std::vector<DeadlineClaim> claims(std::size(cases));
  std::vector<PendingRegistration> batch;
  for (size_t i = 0; i < std::size(cases); ++i) blocks.push_back(digestBlock(i * 10000, kDigests));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (c.expiredFirst) claims[i].expire();
    if (c.boundFirst) claims[i].bind(false);
    batch.push_back({requestOf(blocks[i]), nullptr});
    batch.back().request.deadline = c.deadline;
    batch.back().request.claim = c.claimed ? &claims[i] : nullptr;
  }
  std::vector<StoreOutcome> outcomes = committer.commit(batch);
  ASSERT_EQ(std::size(cases), outcomes.size());
  int rows = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.status, outcomes[i].status) << c.what << ": " << outcomes[i].message;
    if (c.status == 503) {
      EXPECT_EQ("the request was not answered in time; nothing of this registration was stored",
                outcomes[i].message)
          << c.what;
    }
    if (c.claimed) {
      EXPECT_EQ(c.serverAnswers503, claims[i].expire()) << c.what;
    }
    rows += outcomes[i].ok() ? static_cast<int>(kDigests) : 0;
  }
  EXPECT_EQ(rows, rowCount(writer));
  EXPECT_EQ(3 * static_cast<int>(kDigests), rows);
}

}  // namespace
