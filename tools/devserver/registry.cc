// SPDX-License-Identifier: MIT
#include "registry.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {

// Keeps registered digests in a multimap and, when given a path, in a file with one JSON object
// per line. The constructor replays the file into the map before opening it for appending; add
// then writes each new entry to both, and find reads the map alone. One mutex guards the map and
// the file during add and find.
std::string newRetrievalId() {
  static std::random_device entropy;
  static const char digits[] = "0123456789abcdef";
  std::string id = "rid-";
  // 24 draws of one hex digit, 4 bits each, give 96 random bits.
  for (int i = 0; i < 24; ++i) id += digits[entropy() % 16];
  return id;
}

// load reads these same keys back, so a renamed key would come back empty from older files.
nlohmann::json toJson(const Registration& r) {
  return {{"hash", r.hash},
          {"retrievalId", r.retrievalId},
          {"lookupInfo", r.lookupInfo},
          {"registeredAt", r.registeredAt}};
}

}  // namespace

std::string utcTimestamp() {
  time_t now = time(nullptr);
  tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

Registry::Registry(const std::string& storePath) {
  // Without a path `store_` stays null, which add and the destructor take as memory only.
  if (storePath.empty()) return;
  load(storePath);
  store_ = fopen(storePath.c_str(), "a");
  if (store_ == nullptr) throw std::runtime_error("cannot open store " + storePath);
}

Registry::~Registry() {
  if (store_ != nullptr) fclose(store_);
}

void Registry::load(const std::string& storePath) {
  // A file that does not exist yet yields no lines; the fopen after load creates it.
  std::ifstream in(storePath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The false asks for a discarded value instead of an exception, so one broken line does not
    // stop the loading.
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) continue;  // a torn last line
    Registration r{entry.value("hash", ""), entry.value("retrievalId", ""),
                   entry.value("lookupInfo", ""), entry.value("registeredAt", "")};
    if (!r.hash.empty()) byHash_.emplace(r.hash, r);
  }
}

std::vector<Registration> Registry::add(const std::vector<std::string>& hashes,
                                        const std::vector<std::string>& lookupInfos) {
  // Held across the file writes too, so the lines of two requests do not mix.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string now = utcTimestamp();
  std::vector<Registration> added;
  for (size_t i = 0; i < hashes.size(); ++i) {
    // A list of lookup infos shorter than the hashes is accepted; the rest get an empty one.
    Registration r{hashes[i], newRetrievalId(), i < lookupInfos.size() ? lookupInfos[i] : "", now};
    byHash_.emplace(r.hash, r);
    added.push_back(r);
    // dump() escapes line breaks inside strings, which keeps each entry on one line for getline.
    if (store_ != nullptr) fprintf(store_, "%s\n", toJson(r).dump().c_str());
  }
  if (store_ != nullptr && fflush(store_) != 0) throw std::runtime_error("cannot write the store");
  return added;
}

std::optional<Registration> Registry::find(const std::string& hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = byHash_.find(hash);
  if (found == byHash_.end()) return std::nullopt;
  // Returned as a copy, so the caller can use it after the lock is released.
  return found->second;
}
