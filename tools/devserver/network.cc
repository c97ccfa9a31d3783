// SPDX-License-Identifier: MIT
#include "devserver/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#if QUORVEX_HAVE_SIOCOUTQ
#include <linux/sockios.h>
#endif

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Turns socket addresses into text and makes or adjusts the TCP sockets of the server and its
// callbacks. boundAddress asks the system for a socket's own address and has addressText write it;
// listenOn gets its socket from closeOnExecSocket, then binds it, listens and reads the port back.
// The functions share no state and work only on the address or descriptor passed in. Only listenOn
// throws; the two address functions fall back to "-", and unacknowledgedBytes to -1.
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

std::string boundAddress(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return "-";
  return addressText(reinterpret_cast<const sockaddr*>(&bound));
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
  // AI_NUMERICHOST keeps getaddrinfo from looking names up, so a host such as localhost ends in
  // the error below.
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
  // Whatever the system's default, an IPv6 listener then takes IPv6 connections only, also on
  // "::".
  if (fd >= 0 && found->ai_family == AF_INET6)
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  bool ok = fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 1024) == 0;
  // Saved at once, since freeaddrinfo and close may change errno before the message is made.
  int error = errno;
  freeaddrinfo(found);
  if (!ok) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on " + shown + ": " + strerror(error));
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // With port 0 the system chose the port, so only the socket can tell which one it is.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  *boundPort =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

long unacknowledgedBytes(int fd) {
  int queued = 0;
#if QUORVEX_HAVE_SIOCOUTQ
  if (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued >= 0) return queued;
#elif QUORVEX_HAVE_SO_NWRITE
  // macOS: what the send buffer still holds, sent or not, until acknowledged.
  socklen_t size = sizeof queued;
  if (getsockopt(fd, SOL_SOCKET, SO_NWRITE, &queued, &size) == 0 && queued >= 0) return queued;
#else
  (void)fd;
  (void)queued;
#endif
  return -1;
}

void resetOnClose(int fd) {
  linger reset{};
  reset.l_onoff = 1;
  reset.l_linger = 0;
  // Lingering switched on with a time of zero is what turns a close into a reset; until then the
  // connection works as before.
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}
