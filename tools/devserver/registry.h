// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One registered digest.
struct Registration {
  std::string hash;  // 64 lowercase hex characters
  std::string retrievalId;
  std::string lookupInfo;    // empty when none was given
  std::string registeredAt;  // UTC, ISO 8601
};

// Every digest registered so far: in memory, and appended to a JSON lines
// file when one is given, so a restart keeps them.  Thread-safe.
class Registry {
 public:
  explicit Registry(const std::string& storePath);  // loads what the file holds
  ~Registry();

  // Records the digests of one request; the file is flushed before this returns.
  std::vector<Registration> add(const std::vector<std::string>& hashes,
                                const std::vector<std::string>& lookupInfos);
  // The first registration of `hash`, if any.
  std::optional<Registration> find(const std::string& hash) const;

 private:
  void load(const std::string& storePath);

  mutable std::mutex mutex_;
  std::multimap<std::string, Registration> byHash_;
  FILE* store_ = nullptr;
};

std::string utcTimestamp();
