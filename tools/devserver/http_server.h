// SPDX-License-Identifier: MIT
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One HTTP request as the server saw it.  `path` is percent-decoded.
struct HttpRequest {
  std::string method;
  std::string path;
  std::string remoteAddress;
  std::string body;  // empty until the body was read
  MHD_Connection* connection = nullptr;

  std::optional<std::string> header(const char* name) const;  // any case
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

// What the server serves.  `answerHead` sees each request once its head
// is read: an answer given there is sent without reading the body, and the
// connection is closed after it.  Otherwise the body is read (within the
// limits) and `answer` gives the answer.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual std::optional<HttpAnswer> answerHead(const HttpRequest& request) = 0;
  // May take the request's body (it is not used after).
  virtual HttpAnswer answer(HttpRequest& request) = 0;
};

struct HttpLimits {
  size_t maxHeadBytes = 64 * 1024;        // request line and headers, else 431
  std::chrono::seconds headDeadline{10};  // the whole head, else the connection is cut
  size_t maxBody = 64u << 20;             // else 413; at most bodyBudget / kBodyCost
  // What requests being read and answered may hold at once, all
  // connections together, counted as kBodyCost times their bodies (the
  // body, its decoded fields, what is made of them).  A request waits for
  // its share, at most `budgetWait`, then gets 503 with Retry-After; one
  // alone may always go.  Small bodies (up to kSmallBody) are counted
  // apart, within `smallBudget`, so that large ones never hold them up.
  static constexpr size_t kBodyCost = 3;
  static constexpr size_t kSmallBody = 64 * 1024;
  size_t bodyBudget = 192u << 20;
  size_t smallBudget = 16u << 20;
  std::chrono::seconds budgetWait{10};
  // Once its share is held, a body must keep coming (no byte for
  // `bodyIdle` cuts it) and be in whole within bodyDeadline plus
  // bodyDeadlinePerMiB for each MiB announced.
  std::chrono::seconds bodyIdle{10};
  std::chrono::seconds bodyDeadline{10};
  std::chrono::milliseconds bodyDeadlinePerMiB{1000};
  unsigned maxConnections = 1000;
};

// A refusal: {"error": ERROR, "message": MESSAGE} and `moreFields`, JSON
// members each led by a comma.
HttpAnswer jsonError(int status, const std::string& error, const std::string& message,
                     const std::string& moreFields = "");

// A socket address's IP address as inet_ntop writes it; "-" for none, or
// for an address of another family.
std::string addressText(const sockaddr* address);

// socket(2) with close-on-exec set, atomically where the system can.
int closeOnExecSocket(int family, int type, int protocol);

// A socket bound and listening on host:port (port 0: any free one), or
// std::runtime_error with the reason.  `boundPort` receives the port.
int listenOn(const std::string& host, int port, int* boundPort);

class HeadGate;

// Serves `handler` on the listening socket `listener`, one request and one
// thread per connection, until destroyed; the socket is closed then.
// Each connection's head passes a HeadGate first, so that every refusal,
// those the library would make too, is the service's JSON.  Each request
// is logged to standard error as it ends, control characters escaped.
class HttpServer {
 public:
  HttpServer(HttpHandler& handler, const HttpLimits& limits, int listener);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  struct Exchange;

 private:
  static MHD_Result onAccess(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* uploadData,
                             size_t* uploadSize, void** exchange);
  static void onCompleted(void* self, MHD_Connection* connection, void** exchange,
                          MHD_RequestTerminationCode code);
  static void onConnection(void* self, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  MHD_Result access(MHD_Connection* connection, const char* url, const char* method,
                    const char* uploadData, size_t* uploadSize, void** exchange);
  enum class Reserved { kYes, kTimedOut, kStopping };
  Reserved reserveBody(size_t bytes, bool small);
  void releaseBody(size_t bytes, bool small);
  void watchDeadlines();
  MHD_Result queueAnswer(MHD_Connection* connection, Exchange* exchange, HttpAnswer&& answer);

  HttpHandler& handler_;
  HttpLimits limits_;
  int listener_;
  MHD_Daemon* daemon_ = nullptr;

  // Every connection's phase and its deadline: the head being read, the
  // body being read, or neither (waiting for a share, being answered).
  struct Deadline {
    enum class Phase { kHead, kBody, kNone } phase = Phase::kHead;
    std::chrono::steady_clock::time_point by;
    bool cut = false;
  };
  // Moves a connection the server knows of to `phase`, due `by` (a time
  // only kHead and kBody have).
  void enterPhase(MHD_Connection* connection, Deadline::Phase phase,
                  std::chrono::steady_clock::time_point by = {});
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<MHD_Connection*, Deadline> deadlines_;
  std::unique_ptr<HeadGate> gate_;
  size_t bodyBytesHeld_ = 0;
  size_t smallBytesHeld_ = 0;
  bool stopping_ = false;
  std::thread watchdog_;
};
