// SPDX-License-Identifier: MIT
// The stand-in's HTTP server: event-driven, on Boost.Beast's parser over
// Boost.Asio, a few threads for all connections (one for each CPU the
// process may run on, at most 8, each with an io_context of its own; a
// connection stays on the one it was accepted into).  Each connection is
// one session, a state machine with one deadline for each phase: the table
// of phases is in deadline_policy.h.  Every refusal is the service's JSON.
// Heads are read within a budget of the memory they hold, bodies within
// one counted from the bytes held (kBodyCost times what has arrived),
// never from what was announced.  Work too long for one step of a loop
// runs on a worker thread, handed there with `offLoop`.  Past
// maxConnections every connection gets 503, written as it is accepted,
// and is closed.  Each request is logged when it ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "devserver/http_limits.h"
#include "devserver/http_message.h"
#include "devserver/network.h"

// The most descriptors the server's event loop can watch: FD_SETSIZE
// where it is select(2) (a system with neither epoll nor kqueue, or the
// POSIX-only build), else no bound of its own.  A descriptor numbered
// past it would break the loop: the process's limit must stay within it.
size_t mostWatchableDescriptors();

// Serves `handler` on the listening socket `listener` until destroyed;
// the socket is closed then, and every connection with it, once the
// answers handed to the loops before are written (half a second at
// most).  The handler must outlive the server.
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

  // Runs `work` on the server's worker thread (off_loop_worker.h), then
  // `then` on the calling thread as an event of its own, when that is a
  // server's thread; false, and neither run, on any other thread.  Work
  // that would hold a loop long (decoding a large body) is so done while
  // the loop goes on.  A stop lets the work handed over finish first
  // (within its bound); what has not run when the server ends is dropped.
  static bool offLoop(std::function<void()> work, std::function<void()> then);

  struct State;

 private:
  std::unique_ptr<State> state_;
};
