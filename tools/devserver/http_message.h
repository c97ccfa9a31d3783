// SPDX-License-Identifier: MIT
// A request as the server hands it to the service, the answer the service
// gives, and the service's side of the server.  Plain values: any thread
// may hold them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devserver/deadline_claim.h"

// One HTTP request as the server read it.
struct HttpRequest {
  std::string method;
  std::string target;  // as received
  std::string path;    // the target before "?", percent-decoded (but %00 kept)
  std::string remoteAddress;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;                                          // empty until the body was read
  // Past it the server answers 503 itself, and drops the service's reply;
  // unless the service set `claim` and bound it (deadline_claim.h): the
  // server then waits for the reply, at most another handler deadline.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::shared_ptr<DeadlineClaim> claim;

  std::optional<std::string> header(std::string_view name) const;  // the first, any case
  size_t headerCount(std::string_view name) const;                 // any case
};

// What making the next piece of a streamed answer gave.
enum class StreamStep { kPiece, kEnd, kFailed };

struct HttpAnswer {
  int status = 200;
  std::string body;  // JSON
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is made piece by piece instead, for answers too
  // large to hold at once: each call replaces `piece` with the next one
  // (kPiece), says there is none (kEnd), or that the answer cannot be
  // completed (kFailed): the transfer then ends broken, without its last
  // chunk, so that the client never takes it for a whole answer.
  std::function<StreamStep(std::string& piece)> stream;
};

// A refusal: {"error": ERROR, "message": MESSAGE} and `moreFields`, JSON
// members each led by a comma.
HttpAnswer jsonError(int status, const std::string& error, const std::string& message,
                     const std::string& moreFields = "");

// The status line's words for `status`.
const char* reasonPhrase(int status);

// What the server serves.  `answerHead` sees each request once its head
// is read: an answer given there is sent without reading the body, and
// the connection is closed after it.  Otherwise the body is read (within
// the limits) and `answer` is called with it, on one of the server's
// threads.  It must call `reply` once, from any thread, at once or later
// (the connection waits meanwhile, within its handler deadline), with
// what makes the answer: that runs on the connection's own thread, so
// that no other thread (a store's writer, say) spends its time on it;
// called on that thread, `reply` makes and starts the answer before it
// returns, so the handler must touch nothing of the request after it.
class HttpHandler {
 public:
  using Reply = std::function<void(std::function<HttpAnswer()> make)>;
  virtual ~HttpHandler() = default;
  virtual std::optional<HttpAnswer> answerHead(const HttpRequest& request) = 0;
  // May take the request's body (it is not used after).
  virtual void answer(HttpRequest& request, Reply reply) = 0;
};
