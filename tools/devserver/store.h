// SPDX-License-Identifier: MIT
#pragma once

#include <sqlite3.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One registered digest.
struct Registration {
  std::string hash;  // 64 lowercase hex characters
  std::string retrievalId;
  std::string lookupInfo;    // any bytes, as received; empty when none was given
  std::string registeredAt;  // UTC, ISO 8601
};

// What `add` stored: one retrieval identifier per digest, in order.
struct StoredRegistrations {
  static constexpr size_t kIdLength = 28;  // "rid-" and 24 hex digits
  std::string registeredAt;
  std::vector<std::array<char, kIdLength>> retrievalIds;
};

// What one request registers: validated before it reaches the store.
struct RegistrationRequest {
  std::vector<std::string_view> hashes;       // lowercase hex digests
  std::vector<std::string_view> lookupInfos;  // empty, or one per digest
  std::string_view name;
  std::string_view callback;
};

// Every registration acknowledged so far, in an SQLite database: the file
// `--store` names (WAL mode, so a verify reads while a registration
// commits), or one in memory.  A file store's WAL is checkpointed every
// second, emptied when the server is idle or starts, and kept near 64 MiB
// under steady writes.  A request's registrations are one
// transaction: all of them are stored or none, and `add` returns only
// after the commit.  Thread-safe.
class RegistrationStore {
 public:
  // Opens or creates the database; throws std::runtime_error with the
  // reason when the file is not such a database or cannot be used.
  explicit RegistrationStore(const std::string& path);  // empty: in memory
  ~RegistrationStore();
  RegistrationStore(const RegistrationStore&) = delete;
  RegistrationStore& operator=(const RegistrationStore&) = delete;

  // Stores the request; throws std::runtime_error when the commit fails,
  // in which case nothing of it is stored.
  StoredRegistrations add(const RegistrationRequest& request);
  // The first registration of `hash`, if any.
  std::optional<Registration> find(std::string_view hash);

 private:
  void close();
  void checkpointEverySecond();

  sqlite3* writer_ = nullptr;
  sqlite3* reader_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  std::mutex writeMutex_;
  std::mutex readMutex_;
  sqlite3* checkpointer_ = nullptr;
  std::thread checkpoints_;
  std::mutex checkpointMutex_;
  std::condition_variable checkpointWake_;
  bool stopping_ = false;
};
