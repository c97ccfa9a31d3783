// SPDX-License-Identifier: MIT
#include "devserver/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devserver/store/sqlite_store.h"
#include "support/time_bounds.h"

namespace {

const auto kPatience = std::chrono::seconds(10);
const ServiceAccess kAccess{"/platform", "key", "credential"};

std::string digest(size_t n) {
  char text[65];
  snprintf(text, sizeof text, "%064zx", n);
  return text;
}

// `count` digests from `first`, as a form's comma-separated list.
std::string digests(size_t first, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += (i > 0 ? "," : "") + digest(first + i);
  return list;
}

// The body of `answer`, made whole however it is made.
std::string bodyOf(HttpAnswer& answer) {
  if (!answer.stream) return answer.body;
  std::string body, piece;
  while (answer.stream(piece) == StreamStep::kPiece) body += piece;
  return body;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A reply the service may make from any thread, kept for the test.
struct HeldReply {
  std::mutex mutex;
  std::function<HttpAnswer()> make;

  HttpHandler::Reply reply() {
    return [this](std::function<HttpAnswer()> made) {
      std::lock_guard<std::mutex> lock(mutex);
      make = std::move(made);
    };
  }
  bool came() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<bool>(make);
  }
  // The answer's status and body, once it came.
  std::pair<int, std::string> answer() {
    EXPECT_TRUE(waitFor([this] { return came(); }, kPatience));
    if (!came()) return {0, ""};
    HttpAnswer answer = make();
    return {answer.status, bodyOf(answer)};
  }
};

// The service over an in-memory store; `offLoop` keeps what it is handed
// for the test to run, as a server's worker and loop would.
class ServiceTest : public ::testing::Test {
 protected:
  struct Handed {
    std::function<void()> read;
    std::function<void()> then;
  };

  ServiceTest() {
    service.readLargeBodiesOffLoop([this](std::function<void()> read, std::function<void()> then) {
      handed.push_back({std::move(read), std::move(then)});
      return true;
    });
  }

  static HttpRequest request(const std::string& endpoint, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.path = kAccess.base + "/API/v4/" + endpoint;
    request.body = std::move(body);
    return request;
  }

  // Runs what was handed off: the read on a thread of its own, what
  // follows on this one, as the loop it came from.
  void runHanded() {
    ASSERT_EQ(handed.size(), 1u);
    std::thread worker(handed[0].read);
    worker.join();
    handed[0].then();
  }

  SqliteStore store{"", size_t{256} << 20};
  CallbackSender callbacks{CallbackReach{}, resolveHost, 0};  // none is sent
  RegistrationService service{kAccess, store, callbacks};
  RegistrationService atOnce{kAccess, store, callbacks};  // reads every body on the loop
  std::vector<Handed> handed;
};

// Over 64 KiB: 1100 digests and their commas.
constexpr size_t kLargeCount = 1100;

// A large body is handed off whole, nothing of it read before, and is
// answered as the same body read at once.
TEST_F(ServiceTest, LargeBodyIsReadOffTheLoopAndAnsweredAsAtOnce) {
  const struct {
    const char* endpoint;
    std::string body;
    int status;
  } cases[] = {
      {"verify", "verifyDocHashes=" + digests(1 << 20, kLargeCount), 200},
      {"verify", "verifyDocHashes=" + digests(1 << 20, kLargeCount) + ",nothex", 400},
      {"register", "hashes=" + digests(2 << 20, kLargeCount) + ",nothex", 400},
      {"register", "hashes=" + digests(3 << 20, kLargeCount) + "&hashes=x", 400},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.endpoint + (" " + one.body.substr(one.body.size() - 20)));
    handed.clear();
    HeldReply off, inline_;
    HttpRequest offRequest = request(one.endpoint, one.body);
    service.answer(offRequest, off.reply());
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_FALSE(off.came());
    runHanded();
    HttpRequest inlineRequest = request(one.endpoint, one.body);
    atOnce.answer(inlineRequest, inline_.reply());
    auto answered = off.answer();
    EXPECT_EQ(answered.first, one.status);
    EXPECT_EQ(answered, inline_.answer());
  }
}

// Stored off the loop: the server can judge its deadline from the start
// (the claim is set before the read is handed off), and all of it is
// stored and answered.
TEST_F(ServiceTest, LargeRegistrationIsReadOffTheLoopThenStored) {
  HeldReply reply;
  HttpRequest http = request("register", "hashes=" + digests(4 << 20, kLargeCount));
  service.answer(http, reply.reply());
  EXPECT_NE(http.claim, nullptr);
  EXPECT_EQ(handed.size(), 1u);
  EXPECT_FALSE(reply.came());
  runHanded();
  auto [status, body] = reply.answer();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body.rfind("{\"name\":\"\",\"registrations\":[{\"hash\":\"" + digest(4 << 20), 0), 0u);
  EXPECT_EQ(countOf(body, "\"retrievalId\""), kLargeCount);
  EXPECT_TRUE(store.find(digest((4 << 20) + kLargeCount - 1)).has_value());
}

// Up to 64 KiB a body is read at once, on the thread that hands it over.
TEST_F(ServiceTest, BodyUpTo64KiBIsReadAtOnce) {
  const struct {
    size_t size;
    bool handedOff;
  } cases[] = {{100, false}, {size_t{64} * 1024, false}, {size_t{64} * 1024 + 1, true}};
  size_t n = 5 << 20;
  for (const auto& one : cases) {
    SCOPED_TRACE(one.size);
    handed.clear();
    std::string body = "hashes=" + digest(n++) + "&name=";
    body.resize(one.size, 'a');
    HeldReply reply;
    HttpRequest http = request("register", body);
    service.answer(http, reply.reply());
    EXPECT_EQ(handed.size(), one.handedOff ? 1u : 0u);
    if (one.handedOff) runHanded();
    EXPECT_EQ(reply.answer().first, 200);
  }
}

}  // namespace
