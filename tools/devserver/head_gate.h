// SPDX-License-Identifier: MIT
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_server.h"

// What libmicrohttpd would refuse itself, and answer in HTML (some of it
// twice over): a request line of another HTTP version (505), a head over
// the bound (431), a malformed, repeated or too large Content-Length
// (400, 413), a header line that is no header.  The service's JSON
// refusal for `head` (the request line and headers, up to the blank line),
// or nothing when the library may take it.
std::optional<HttpAnswer> refuseHead(std::string_view head, const HttpLimits& limits);

// Accepts connections on `listener` and reads each one's first head
// without taking it off the socket (peeking, woken only when more bytes
// have come), within the head deadline.  A head that refuseHead refuses is
// answered here and the connection closed; any other connection is handed
// to `admit`, which owns it from then on.  Each refusal is logged like a
// request.  One thread for all waiting heads.
class HeadGate {
 public:
  using Admit = std::function<void(int fd, const sockaddr* address, socklen_t length)>;
  HeadGate(int listener, const HttpLimits& limits, Admit admit);
  ~HeadGate();  // stops accepting; closes what it still holds, not the listener
  HeadGate(const HeadGate&) = delete;
  HeadGate& operator=(const HeadGate&) = delete;

 private:
  struct Waiting {
    int fd;
    sockaddr_storage address;
    socklen_t length;
    std::chrono::steady_clock::time_point by;
    bool closing = false;  // answered: what still comes is drained, then closed
  };
  void run();
  void acceptAll();
  // False once the connection has left the gate.
  bool advance(Waiting& waiting);
  void answer(Waiting& waiting, std::string_view head, const HttpAnswer& refusal);

  int listener_;
  HttpLimits limits_;
  Admit admit_;
  int wake_[2] = {-1, -1};
  std::vector<Waiting> waiting_;
  std::string peeked_;  // what the gate's thread reads a head into, at most the bound
  std::thread thread_;
};
