// SPDX-License-Identifier: MIT
// A connection's calls of the service (http_message.h's `HttpHandler`).
//
// `answerHead` asks whether the service answers a request from its head
// alone.  `call` hands it a whole request; the service replies once, from
// any thread, at once or later, and what makes the answer then runs on
// the connection's thread, where the owner is given it (before the reply
// returns, when made on that thread).  A reply the owner
// no longer waits for (it gave up with `drop`, made a later call, or
// closed) is thrown away unmade.  Whatever throws, the service or the
// making of its answer, is logged and answered 500.
//
// Threads and lifetime: a call belongs to one session and is used only on
// that session's thread, but for the reply the service is handed, which
// any thread may call.  A reply holds the owner through a shared pointer,
// and with it the call, until it has run on the connection's thread.  The
// service must outlive every call.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "devserver/connection_owner.h"
#include "devserver/http_message.h"

class ServiceCall {
 public:
  using Executor = boost::asio::ip::tcp::socket::executor_type;

  // The session a request is answered for.
  class Owner : public virtual ConnectionOwner {
   public:
    // The service's answer, or the refusal made for it (`failed`).
    virtual void serviceAnswered(HttpAnswer answer, bool failed) = 0;
  };

  // Replies are run on `executor`, the connection's.
  ServiceCall(HttpHandler& handler, const Executor& executor)
      : handler_(handler), executor_(executor) {}
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;

  // The service's answer from the head of `request`, if it gives one.
  std::optional<HttpAnswer> answerHead(const HttpRequest& request);
  // Asks the service to answer `request`; the owner hears once, unless it
  // drops the call first.
  void call(HttpRequest& request, const std::shared_ptr<Owner>& owner);
  // A reply to the calls made so far, if one still comes, is thrown away.
  void drop() { ++generation_; }

 private:
  void replied(unsigned generation, const std::function<HttpAnswer()>& make, Owner& owner);

  HttpHandler& handler_;
  const Executor executor_;
  unsigned generation_ = 0;  // of the call whose reply is awaited
};
