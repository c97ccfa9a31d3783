// SPDX-License-Identifier: MIT
#include "raw_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "quiet_send.h"

namespace {

// Reads the request head and a Content-Length body, so that the client is
// past sending when the script acts.
std::string readRequest(int fd) {
  std::string request;
  char chunk[4096];
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  for (;;) {
    // The head ends 4 bytes past headEnd, after its blank line. For "GET / HTTP/1.1" with no
    // headers, headEnd is 14 and wanted stays 0, so 18 bytes complete the request.
    if (headEnd != std::string::npos && request.size() >= headEnd + 4 + wanted) return request;
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    // When the peer closes or the read fails, what has come so far is returned, so the script
    // still runs on a partial request.
    if (got <= 0) return request;
    request.append(chunk, got);
    // The search covers all bytes gathered so far, since the blank line may be split between two
    // reads.
    if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
      size_t at = request.find("Content-Length: ");
      // A match past headEnd lies in the body and does not count. The name, colon and space take
      // 16 characters, and stoul stops at the line's end.
      if (at != std::string::npos && at < headEnd) wanted = std::stoul(request.substr(at + 16));
    }
  }
}

}  // namespace

int listenOnLoopback(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0)
    throw std::runtime_error("cannot listen");
  // Port 0 in the bind lets the system choose a free port; getsockname then tells which one it
  // chose.
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

RefusingPort::RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot bind");
  }
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

int acceptWaiting(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  // A listening socket polls readable once a connection waits, and the timeout of 0 makes this a
  // mere look.
  return poll(&waiting, 1, 0) == 1 ? accept(fd, nullptr, nullptr) : -1;
}

int connectToLoopback(int port, bool nonBlocking) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect, so that connect itself returns at once with EINPROGRESS.
  if (fd >= 0 && nonBlocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      !(nonBlocking && errno == EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

RawServer::RawServer(Script script) : script_(std::move(script)) {
  if (pipe(stopPipe_) != 0) throw std::runtime_error("pipe failed");
  listenFd_ = listenOnLoopback(16, &port_);
  // Started last, because serve() uses the pipe and the listening socket from its first line.
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  // Nobody reads this byte, so the pipe stays readable and wakes both a stalled script and then
  // the loop in serve(). The descriptors are closed only after the join, as the thread polls them
  // until then.
  if (write(stopPipe_[1], "x", 1) != 1) perror("stop");
  thread_.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

void RawServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    poll(fds, 2, -1);
    if (fds[1].revents != 0) return;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    std::string request = readRequest(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastRequest_ = std::move(request);
    }
    // Scripts run one at a time on this thread, without the lock, so a script may call
    // lastRequest(). The descriptor is closed below, so a script must leave it open.
    script_(*this, fd);
    close(fd);
  }
}

std::string RawServer::lastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRequest_;
}

void RawServer::send(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t put = sendQuietly(fd, bytes.data() + sent, bytes.size() - sent);
    if (put <= 0) return;
    sent += put;
  }
}

void RawServer::reset(int fd) {
  // Lingering for zero seconds makes the later close in serve() drop unsent data and send a reset;
  // nothing goes out yet at this call.
  linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

void RawServer::stallUntilStopped() {
  pollfd stop{stopPipe_[0], POLLIN, 0};
  poll(&stop, 1, -1);
}
