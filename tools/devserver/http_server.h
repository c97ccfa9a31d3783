// SPDX-License-Identifier: MIT
// The stand-in's HTTP server: event-driven, on Boost.Beast's parser over
// Boost.Asio, a few threads for all connections (one for each CPU the
// process may run on, at most 8, each with an io_context of its own; a
// connection stays on the one it was accepted into).  Each connection is
// one session, a state machine with one deadline for each phase: the table
// of phases is in deadline_policy.h.  Every refusal is the service's JSON.
// Heads are read within a budget of the memory they hold, bodies within
// one counted from the bytes held (kBodyCost times what has arrived),
// never from what was announced.  Past maxConnections every connection
// gets 503, written as it is accepted, and is closed.  Each request is
// logged when it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "devserver/http_message.h"
#include "devserver/network.h"

struct HttpLimits {
  using Duration = std::chrono::milliseconds;
  size_t maxHeadBytes = size_t{64} * 1024;  // request line and headers, else 431
  // What heads not yet judged may hold at once, all connections together,
  // beyond the first KiB of each, which a connection keeps as its own: the
  // memory their bytes take, charged before a piece is read.
  size_t headBudget = 16u << 20;
  size_t maxBody = 64u << 20;  // announced, else 413
  // What bodies being read and answered may hold at once, all connections
  // together, counted as kBodyCost times what arrived of each (the body,
  // its decoded fields, what is made of them), charged a piece at a time
  // before the piece is read, and granted only while every body being
  // read can still be finished: bodies that do not fit together take
  // turns, and never wait for each other.  One request alone may always
  // go.  Small bodies (announced up to kSmallBody) are counted apart, so
  // that large ones never hold them up.
  static constexpr size_t kBodyCost = 3;
  static constexpr size_t kSmallBody = size_t{64} * 1024;
  size_t bodyBudget = 192u << 20;
  size_t smallBudget = 16u << 20;
  Duration headDeadline{10000};
  Duration bodyIdle{10000};
  Duration bodyDeadline{10000};
  Duration bodyDeadlinePerMiB{1000};
  Duration handlerDeadline{30000};
  // What the peer took of an answer: what it acknowledged where the
  // system tells (Linux), else what was handed to the system.
  Duration answerIdle{10000};
  Duration answerRateStart{10000};
  size_t answerMinRate = 1u << 20;  // bytes a second
  Duration keepAliveIdle{5000};
  unsigned maxRequestsPerConnection = 100;
  Duration drainTime{2000};
  unsigned maxConnections = 1000;
  unsigned threads = 0;  // 0: one for each CPU the process may run on, at most 8
};

// The most descriptors the server's event loop can watch: FD_SETSIZE
// where it is select(2) (a system with neither epoll nor kqueue, or the
// POSIX-only build), else no bound of its own.  A descriptor numbered
// past it would break the loop: the process's limit must stay within it.
size_t mostWatchableDescriptors();

// Serves `handler` on the listening socket `listener` until destroyed;
// the socket is closed then, and every connection with it.  The handler
// must outlive the server.
class HttpServer {
 public:
  HttpServer(HttpHandler& handler, const HttpLimits& limits, int listener);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Runs `work` on the calling thread once it handled the events it has
  // at hand (what is queued for its event loop now), when that is a
  // server's thread; false, and `work` not run, on any other thread.  Work
  // many requests of one moment share (a commit, say) is so done once.  A
  // server that ends first drops it unrun.
  static bool afterPendingEvents(std::function<void()> work);

  struct State;

 private:
  std::unique_ptr<State> state_;
};
