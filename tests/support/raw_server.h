// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A listening socket on 127.0.0.1 at a free port, which is stored in `port`.
int listenOnLoopback(int backlog, int* port);
// A free port of 127.0.0.1 that refuses connections: a socket bound to
// it that does not listen, held while the object lives, so that no other
// server (a test running beside) can take the port.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};
// A socket connected (or, non-blocking, starting to connect) to
// 127.0.0.1:port; -1 when the connection is refused.
int connectToLoopback(int port, bool nonBlocking);
// A connection waiting on the listening socket `fd`, accepted, or -1 when
// none is waiting; never blocks.
int acceptWaiting(int fd);

// A TCP server on 127.0.0.1 that misbehaves on purpose: each accepted
// connection is handed, with the request head already read, to a script
// that writes raw bytes, resets, or stalls.
class RawServer {
 public:
  using Script = std::function<void(RawServer& server, int fd)>;

  explicit RawServer(Script script);
  ~RawServer();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int connections() const { return connections_; }
  // What the latest connection sent before its script began: the request
  // head and a Content-Length body.
  std::string lastRequest() const;

  // Helpers for scripts.
  static void send(int fd, const std::string& bytes);
  static void reset(int fd);  // abortive close: the peer sees a reset
  void stallUntilStopped();   // holds the connection open, answering nothing

 private:
  void serve();

  Script script_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string lastRequest_;  // guarded by mutex_
  std::thread thread_;
};
