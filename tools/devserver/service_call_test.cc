// SPDX-License-Identifier: MIT
#include "devserver/service_call.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::function<HttpAnswer()> answerWith(int status) {
  return [status] {
    HttpAnswer answer;
    answer.status = status;
    return answer;
  };
}

// A service that keeps each reply it is handed, for the test to call.
class HeldReplies : public HttpHandler {
 public:
  std::optional<HttpAnswer> answerHead(const HttpRequest& request) override {
    if (request.method == "THROW") throw std::runtime_error("head failed");
    return std::nullopt;
  }
  void answer(HttpRequest& request, Reply reply) override {
    replies.push_back(std::move(reply));
    if (request.method == "AT ONCE" || request.method == "AT ONCE, THEN THROW")
      replies.back()(answerWith(200));
    if (request.method == "THROW" || request.method == "AT ONCE, THEN THROW")
      throw std::runtime_error("answer failed");
  }
  std::vector<Reply> replies;
};

struct Heard {
  int status;
  bool failed;
  bool operator==(const Heard& other) const {
    return status == other.status && failed == other.failed;
  }
};

void PrintTo(const Heard& heard, std::ostream* out) {
  *out << heard.status << (heard.failed ? " (failed)" : "");
}

class Listener : public ServiceCall::Owner {
 public:
  bool closed() const override { return isClosed; }
  void broken() override {}
  void serviceAnswered(HttpAnswer answer, bool failed) override {
    heard.push_back({answer.status, failed});
  }
  bool isClosed = false;
  std::vector<Heard> heard;
};

HttpRequest requestFor(const char* method) {
  HttpRequest request;
  request.method = method;
  return request;
}

// After a call of `method`, what the session and the service do, and what
// the owner hears then.
struct ReplyCase {
  using Then = std::function<void(ServiceCall&, HeldReplies&, const std::shared_ptr<Listener>&)>;
  const char* name;
  const char* method;
  Then then;
  std::vector<Heard> heard;
};

void expectHeard(const ReplyCase& c) {
  SCOPED_TRACE(c.name);
  boost::asio::io_context io;
  HeldReplies service;
  auto owner = std::make_shared<Listener>();
  ServiceCall call(service, io.get_executor());
  HttpRequest request = requestFor(c.method);
  call.call(request, owner);
  c.then(call, service, owner);
  io.run();
  EXPECT_EQ(owner->heard, c.heard);
}

}  // namespace

// The owner hears once for each call it still waits for: a reply to a call
// given up on, or to an earlier one, or a second reply, is thrown away,
// whatever the service does; what throws is answered 500.
TEST(ServiceCallTest, TheOwnerHearsOnceFromTheCallItWaitsFor) {
  const ReplyCase cases[] = {
      {"one reply",
       "POST",
       [](ServiceCall&, HeldReplies& service, const auto&) { service.replies[0](answerWith(200)); },
       {{200, false}}},
      {"two replies",
       "POST",
       [](ServiceCall&, HeldReplies& service, const auto&) {
         service.replies[0](answerWith(200));
         service.replies[0](answerWith(201));
       },
       {{200, false}}},
      {"a reply after the call was dropped",
       "POST",
       [](ServiceCall& call, HeldReplies& service, const auto&) {
         call.drop();
         service.replies[0](answerWith(200));
       },
       {}},
      {"the reply to an earlier call",
       "POST",
       [](ServiceCall& call, HeldReplies& service, const auto& owner) {
         call.drop();
         HttpRequest second = requestFor("POST");
         call.call(second, owner);
         service.replies[0](answerWith(200));
         service.replies[1](answerWith(201));
       },
       {{201, false}}},
      {"a reply to a closed owner",
       "POST",
       [](ServiceCall&, HeldReplies& service, const auto& owner) {
         owner->isClosed = true;
         service.replies[0](answerWith(200));
       },
       {}},
      {"a service that throws, and replies anyway",
       "THROW",
       [](ServiceCall&, HeldReplies& service, const auto&) { service.replies[0](answerWith(200)); },
       {{500, true}}},
      {"an answer whose making throws",
       "POST",
       [](ServiceCall&, HeldReplies& service, const auto&) {
         service.replies[0]([]() -> HttpAnswer { throw std::runtime_error("make failed"); });
       },
       {{500, true}}},
  };
  for (const ReplyCase& c : cases) expectHeard(c);
}

// What makes the answer runs on the connection's thread, not the one that
// replies; a head the service fails on is answered 500.
TEST(ServiceCallTest, TheAnswerIsMadeOnTheConnectionsThread) {
  boost::asio::io_context io;
  HeldReplies service;
  auto owner = std::make_shared<Listener>();
  ServiceCall call(service, io.get_executor());
  EXPECT_FALSE(call.answerHead(requestFor("POST")));
  std::optional<HttpAnswer> failed = call.answerHead(requestFor("THROW"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);

  HttpRequest request = requestFor("POST");
  call.call(request, owner);
  std::thread::id madeOn;
  std::thread([&] {
    service.replies[0]([&madeOn] {
      madeOn = std::this_thread::get_id();
      return HttpAnswer();
    });
  }).join();
  EXPECT_TRUE(owner->heard.empty());
  io.run();
  EXPECT_EQ(madeOn, std::this_thread::get_id());
  EXPECT_EQ(owner->heard, (std::vector<Heard>{{200, false}}));
}

// A reply made on the connection's thread is answered before it returns;
// a service that throws after it has answered is not answered again.
TEST(ServiceCallTest, AReplyOnTheConnectionsThreadIsAnsweredAtOnce) {
  for (const char* method : {"AT ONCE", "AT ONCE, THEN THROW"}) {
    SCOPED_TRACE(method);
    boost::asio::io_context io;
    HeldReplies service;
    auto owner = std::make_shared<Listener>();
    ServiceCall call(service, io.get_executor());
    HttpRequest request = requestFor(method);
    std::vector<Heard> heardOnReturn;
    boost::asio::post(io, [&] {
      call.call(request, owner);
      heardOnReturn = owner->heard;
    });
    io.run();
    EXPECT_EQ(heardOnReturn, (std::vector<Heard>{{200, false}}));
    EXPECT_EQ(owner->heard, (std::vector<Heard>{{200, false}}));
  }
}
