// SPDX-License-Identifier: MIT
#include "devserver/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

// In memory a caller commits what waits, but only a few batches of it: a
// steady stream of requests is handed to the standby thread, so that the
// caller (a server thread, with connections of its own) comes back.
TEST(RegistrationStoreTest, ACallerCommitsAFewBatchesAndHandsTheRestOver) {
  RegistrationStore store("", size_t{1} << 30);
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
  EXPECT_LT(storedWhenLeaderCameBack, kRequests);
  EXPECT_TRUE(store.find(std::string_view(blocks[kRequests - 1]).substr(0, 64)).has_value());
}

}  // namespace
