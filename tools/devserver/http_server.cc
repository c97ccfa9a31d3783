// SPDX-License-Identifier: MIT
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "head_gate.h"
#include "json_text.h"
#include "log.h"

struct HttpServer::Exchange {
  HttpRequest request;
  size_t expectedBody = 0;
  size_t reserved = 0;
  bool smallBody = false;
  int status = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

std::string remoteAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return addressText(info != nullptr ? info->client_addr : nullptr);
}

// How many times a header stands in the head, any case.
size_t headerCount(MHD_Connection* connection, const char* name) {
  struct Count {
    const char* name;
    size_t found;
  } count{name, 0};
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char*) {
        auto* counting = static_cast<Count*>(cls);
        if (strcasecmp(key, counting->name) == 0) ++counting->found;
        return MHD_YES;
      },
      &count);
  return count.found;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes the path and query in place, except %00: a NUL would
// end the C string the library hands on, and cut the path short there
// ("/register%00.anything" would be served as "/register").
size_t unescapeKeepingNul(void*, MHD_Connection*, char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    int high = 0, low = 0;
    if (in[0] == '%' && (high = hexDigitValue(in[1])) >= 0 && (low = hexDigitValue(in[2])) >= 0 &&
        (high | low) != 0) {
      *out++ = static_cast<char>(high * 16 + low);
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - text);
}

void freeString(void* text) { delete static_cast<std::string*>(text); }

MHD_Response* bufferedResponse(std::string&& text) {
  auto* body = new std::string(std::move(text));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), &freeString, body);
  if (response == nullptr) delete body;
  return response;
}

// A body made piece by piece, sent as it is made.
struct Stream {
  std::function<StreamStep(std::string&)> next;
  std::string piece;
  size_t sent = 0;
  bool ended = false;
  bool failed = false;
};

ssize_t readStream(void* cls, uint64_t, char* buffer, size_t max) {
  auto* stream = static_cast<Stream*>(cls);
  while (stream->sent == stream->piece.size()) {
    if (stream->failed) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (stream->ended) return MHD_CONTENT_READER_END_OF_STREAM;
    StreamStep step = StreamStep::kFailed;
    try {
      step = stream->next(stream->piece);
    } catch (...) {  // nothing may unwind through the library
      logLine("http: an answer could not be made");
    }
    if (step == StreamStep::kFailed) {
      stream->failed = true;
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (step == StreamStep::kEnd) {
      stream->ended = true;
      return MHD_CONTENT_READER_END_OF_STREAM;
    }
    stream->sent = 0;
  }
  size_t count = std::min(max, stream->piece.size() - stream->sent);
  memcpy(buffer, stream->piece.data() + stream->sent, count);
  stream->sent += count;
  return static_cast<ssize_t>(count);
}

void freeStream(void* cls) { delete static_cast<Stream*>(cls); }

MHD_Response* streamedResponse(std::function<StreamStep(std::string&)>&& next) {
  auto* stream = new Stream{std::move(next), "", 0, false, false};
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024,
                                                             &readStream, stream, &freeStream);
  if (response == nullptr) delete stream;
  return response;
}

void logLibraryMessage(void*, const char* format, va_list arguments) {
  char text[512];
  vsnprintf(text, sizeof text, format, arguments);
  std::string message = text;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  logLine("http: " + escapeForLog(message));
}

}  // namespace

std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "-";
  if (address == nullptr) return text;
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  return text;
}

HttpAnswer jsonError(int status, const std::string& error, const std::string& message,
                     const std::string& moreFields) {
  return {
      status,
      "{\"error\":" + jsonString(error) + ",\"message\":" + jsonString(message) + moreFields + "}",
      {},
      nullptr};
}

std::optional<std::string> HttpRequest::header(const char* name) const {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int closeOnExecSocket(int family, int type, int protocol) {
#if QUORVEX_HAVE_SOCK_CLOEXEC
  return socket(family, type | SOCK_CLOEXEC, protocol);
#else
  int fd = socket(family, type, protocol);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

int listenOn(const std::string& host, int port, int* boundPort) {
  bool v6 = host.find(':') != std::string::npos;
  std::string shown = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0)
    throw std::runtime_error("cannot listen on " + shown + ": " + gai_strerror(status));
  int fd = closeOnExecSocket(found->ai_family, SOCK_STREAM, 0);
  int on = 1;
#if QUORVEX_REUSEADDR_IS_TIME_WAIT_ONLY
  // Only a port in TIME_WAIT is taken over, never one in use (no SO_REUSEPORT).
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  if (fd >= 0 && found->ai_family == AF_INET6)
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  bool ok = fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 128) == 0;
  int error = errno;
  freeaddrinfo(found);
  if (!ok) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on " + shown + ": " + strerror(error));
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  *boundPort =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

HttpServer::HttpServer(HttpHandler& handler, const HttpLimits& limits, int listener)
    : handler_(handler), limits_(limits), listener_(listener) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                   MHD_USE_ERROR_LOG | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET |
                   (bound.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0);
  // The head is read into the connection's memory pool: twice the head
  // bound leaves room for the parsed header list, and bounds what a flood
  // of headers can take.
  size_t pool = 2 * limits_.maxHeadBytes + 16 * 1024;
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &HttpServer::onAccess, this, MHD_OPTION_EXTERNAL_LOGGER,
      &logLibraryMessage, nullptr, MHD_OPTION_CONNECTION_MEMORY_LIMIT, pool,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits_.headDeadline.count()),
      MHD_OPTION_CONNECTION_LIMIT, limits_.maxConnections, MHD_OPTION_NOTIFY_COMPLETED,
      &HttpServer::onCompleted, this, MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::onConnection, this,
      MHD_OPTION_UNESCAPE_CALLBACK, &unescapeKeepingNul, nullptr, MHD_OPTION_END);
  if (daemon_ == nullptr) throw std::runtime_error("cannot start the HTTP server");
  watchdog_ = std::thread([this] { watchDeadlines(); });
  // The library closes a connection it cannot take.
  gate_ = std::make_unique<HeadGate>(listener, limits_,
                                     [this](int fd, const sockaddr* address, socklen_t length) {
                                       MHD_add_connection(daemon_, fd, address, length);
                                     });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  gate_.reset();  // no new connection from here on
  watchdog_.join();
  MHD_stop_daemon(daemon_);
  close(listener_);  // once, here: the library never had it
}

MHD_Result HttpServer::onAccess(void* self, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char* uploadData,
                                size_t* uploadSize, void** exchange) {
  // Nothing may unwind through the library: a failure ends the connection.
  try {
    return static_cast<HttpServer*>(self)->access(connection, url, method, uploadData, uploadSize,
                                                  exchange);
  } catch (const std::exception& error) {
    logLine(std::string("http: request abandoned: ") + escapeForLog(error.what()));
  } catch (...) {
    logLine("http: request abandoned");
  }
  return MHD_NO;
}

MHD_Result HttpServer::access(MHD_Connection* connection, const char* url, const char* method,
                              const char* uploadData, size_t* uploadSize, void** slot) {
  auto* exchange = static_cast<Exchange*>(*slot);
  if (exchange == nullptr) {
    enterPhase(connection, Deadline::Phase::kNone);
    exchange = new Exchange;
    *slot = exchange;
    exchange->request = {method, url, remoteAddress(connection), "", connection};
    std::optional<HttpAnswer> answer;
    std::optional<std::string> length = exchange->request.header("Content-Length");
    // The gate has judged the raw head: its size, its request line, its
    // Content-Length.  Two keys could be judged one way and read another.
    if (headerCount(connection, "X-ApiKey") > 1)
      answer = jsonError(400, "bad request", "more than one X-ApiKey header");
    if (!answer) answer = handler_.answerHead(exchange->request);
    if (!answer && exchange->request.header("Transfer-Encoding"))
      answer = jsonError(411, "length required", "a body needs a Content-Length");
    // The library has checked that the length is a number.
    if (!answer && length) exchange->expectedBody = strtoull(length->c_str(), nullptr, 10);
    if (!answer && exchange->expectedBody > limits_.maxBody)
      answer = jsonError(413, "too large", "the request body is too large");
    if (!answer && exchange->expectedBody > 0) {
      size_t cost = HttpLimits::kBodyCost * exchange->expectedBody;  // maxBody keeps it in range
      bool small = exchange->expectedBody <= HttpLimits::kSmallBody;
      // The wait for a share is not the client's idleness: the idle bound
      // is off meanwhile, and on again, counted afresh, once it is held.
      MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
      Reserved reserved = reserveBody(cost, small);
      if (reserved == Reserved::kStopping) return MHD_NO;
      if (reserved == Reserved::kTimedOut) {
        answer = jsonError(503, "busy", "too many request bodies are being read; try again later");
        answer->headers.emplace_back("Retry-After", std::to_string(limits_.budgetWait.count()));
      } else {
        exchange->reserved = cost;
        exchange->smallBody = small;
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                  static_cast<unsigned>(limits_.bodyIdle.count()));
        auto allowed = limits_.bodyDeadline + limits_.bodyDeadlinePerMiB *
                                                  ((exchange->expectedBody + (1u << 20) - 1) >> 20);
        enterPhase(connection, Deadline::Phase::kBody,
                   Clock::now() + std::chrono::duration_cast<Clock::duration>(allowed));
        exchange->request.body.reserve(exchange->expectedBody);
        return MHD_YES;
      }
    }
    if (!answer) return queueAnswer(connection, exchange, handler_.answer(exchange->request));
    // Answered from the head: the body, if any, is never read.
    return queueAnswer(connection, exchange, std::move(*answer));
  }
  if (*uploadSize > 0) {
    if (exchange->status != 0) {  // answered already: what follows is dropped
      *uploadSize = 0;
      return MHD_YES;
    }
    // Never more than announced: the library stops there.
    exchange->request.body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (exchange->status != 0) return MHD_YES;
  enterPhase(connection, Deadline::Phase::kNone);
  return queueAnswer(connection, exchange, handler_.answer(exchange->request));
}

MHD_Result HttpServer::queueAnswer(MHD_Connection* connection, Exchange* exchange,
                                   HttpAnswer&& answer) {
  exchange->status = answer.status;
  MHD_Response* response = answer.stream ? streamedResponse(std::move(answer.stream))
                                         : bufferedResponse(std::move(answer.body));
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", "application/json");
  // One request a connection: only a connection's first head passes the
  // gate, so none other may be read.
  MHD_add_response_header(response, "Connection", "close");
  for (const auto& [name, value] : answer.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  return queued;
}

void HttpServer::onCompleted(void* self, MHD_Connection* connection, void** slot,
                             MHD_RequestTerminationCode code) {
  auto* server = static_cast<HttpServer*>(self);
  auto* exchange = static_cast<Exchange*>(*slot);
  if (exchange == nullptr) return;
  *slot = nullptr;
  const HttpRequest& request = exchange->request;
  std::string status = exchange->status != 0 ? std::to_string(exchange->status) : "-";
  std::string line = escapeForLog(request.remoteAddress) + " " + escapeForLog(request.method) +
                     " " + escapeForLog(request.path) + " " + status;
  if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK) line += " (connection ended early)";
  logLine(line);
  if (exchange->reserved > 0) server->releaseBody(exchange->reserved, exchange->smallBody);
  delete exchange;
  // The connection closes now (one request a connection); should it read
  // on meanwhile, the head deadline bounds it.
  server->enterPhase(connection, Deadline::Phase::kHead,
                     Clock::now() + server->limits_.headDeadline);
}

void HttpServer::enterPhase(MHD_Connection* connection, Deadline::Phase phase,
                            std::chrono::steady_clock::time_point by) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto open = deadlines_.find(connection);
  if (open != deadlines_.end()) open->second = {phase, by, false};
}

void HttpServer::onConnection(void* self, MHD_Connection* connection, void**,
                              MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<HttpServer*>(self);
  std::lock_guard<std::mutex> lock(server->mutex_);
  if (code == MHD_CONNECTION_NOTIFY_STARTED)
    server->deadlines_[connection] = {Deadline::Phase::kHead,
                                      Clock::now() + server->limits_.headDeadline, false};
  else
    server->deadlines_.erase(connection);
}

// Bodies wait for each other rather than take memory without bound, but
// not for ever.
HttpServer::Reserved HttpServer::reserveBody(size_t bytes, bool small) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t& held = small ? smallBytesHeld_ : bodyBytesHeld_;
  size_t budget = small ? limits_.smallBudget : limits_.bodyBudget;
  bool fits = changed_.wait_for(lock, limits_.budgetWait,
                                [&] { return stopping_ || held == 0 || held + bytes <= budget; });
  if (stopping_) return Reserved::kStopping;
  if (!fits) return Reserved::kTimedOut;
  held += bytes;
  return Reserved::kYes;
}

void HttpServer::releaseBody(size_t bytes, bool small) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    (small ? smallBytesHeld_ : bodyBytesHeld_) -= bytes;
  }
  changed_.notify_all();
}

// The library bounds the time between two reads; this bounds the whole
// head, and the whole body: a connection still reading either after its
// deadline is cut.
void HttpServer::watchDeadlines() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    changed_.wait_for(lock, std::chrono::milliseconds(200));
    Clock::time_point now = Clock::now();
    for (auto& [connection, deadline] : deadlines_) {
      if (deadline.phase == Deadline::Phase::kNone || deadline.cut || now < deadline.by) continue;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) shutdown(info->connect_fd, SHUT_RDWR);
      deadline.cut = true;
      logLine(escapeForLog(remoteAddress(connection)) +
              (deadline.phase == Deadline::Phase::kHead
                   ? " - - head not read in time, connection cut"
                   : " - - body not read in time, connection cut"));
    }
  }
}
