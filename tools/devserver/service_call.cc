// SPDX-License-Identifier: MIT
#include "devserver/service_call.h"

#include <boost/asio/dispatch.hpp>

#include <exception>
#include <string>
#include <utility>

#include "devserver/log.h"

namespace {

HttpAnswer internalError() {
  return jsonError(500, "internal error", "the request could not be answered");
}

void logFailure(const std::exception& error) {
  logLine(std::string("http: ") + escapeForLog(error.what()));
}

// What `make` makes, or the refusal when it throws.
HttpAnswer madeAnswer(const std::function<HttpAnswer()>& make, bool& failed) {
  try {
    return make();
  } catch (const std::exception& error) {
    logFailure(error);
    failed = true;
    return internalError();
  }
}

}  // namespace

std::optional<HttpAnswer> ServiceCall::answerHead(const HttpRequest& request) {
  try {
    return handler_.answerHead(request);
  } catch (const std::exception& error) {
    logFailure(error);
    return internalError();
  }
}

void ServiceCall::call(HttpRequest& request, const std::shared_ptr<Owner>& owner) {
  unsigned generation = ++generation_;
  HttpHandler::Reply reply = [this, owner, generation](std::function<HttpAnswer()> make) {
    // At once when made on the connection's thread, else queued there.
    boost::asio::dispatch(executor_, [this, owner, generation, make = std::move(make)] {
      replied(generation, make, *owner);
    });
  };
  try {
    handler_.answer(request, std::move(reply));
  } catch (const std::exception& error) {
    logFailure(error);
    // A reply made at once has answered already.
    if (owner->closed() || generation != generation_) return;
    drop();
    owner->serviceAnswered(internalError(), true);
  }
}

void ServiceCall::replied(unsigned generation, const std::function<HttpAnswer()>& make,
                          Owner& owner) {
  if (owner.closed() || generation != generation_) return;
  drop();  // answered: a second reply is not
  bool failed = false;
  HttpAnswer answer = madeAnswer(make, failed);
  owner.serviceAnswered(std::move(answer), failed);
}
