// SPDX-License-Identifier: MIT
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One registered digest.
struct Registration {
  std::string hash;  // 64 lowercase hex characters
  std::string retrievalId;
  std::string lookupInfo;    // any bytes, as received; empty when none was given
  std::string registeredAt;  // UTC, ISO 8601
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
// commits), or one in memory.  A request's registrations are one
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
  std::vector<Registration> add(const RegistrationRequest& request);
  // The first registration of `hash`, if any.
  std::optional<Registration> find(std::string_view hash);

 private:
  void close();

  sqlite3* writer_ = nullptr;
  sqlite3* reader_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  std::mutex writeMutex_;
  std::mutex readMutex_;
};

std::string utcTimestamp();
