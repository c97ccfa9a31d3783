// SPDX-License-Identifier: MIT
// The HTTP server's limits: the bounds of what a request may hold, the
// budgets all connections share, and a deadline for each phase of a
// connection.  Plain values, with the production defaults; the server
// reads them, the deadline policy and the readers judge by them.
#pragma once

#include <chrono>
#include <cstddef>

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
