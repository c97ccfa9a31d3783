// SPDX-License-Identifier: MIT
#include "core/descriptor_io.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Waits until `fd` is ready for `events`, or says why it never will be
// (hung up or in error: the next read or write then tells the caller).
// False only when the descriptor cannot be waited on at all.
bool waitUntilReady(int fd, short events) {
  for (;;) {
    pollfd waited{fd, events, 0};
    int ready = poll(&waited, 1, -1);
    if (ready > 0) return (waited.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

ssize_t readWaiting(int fd, void* into, size_t length) {
  for (;;) {
    ssize_t got = read(fd, into, length);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (!wouldBlock(errno)) return -1;
    int error = errno;
    if (!waitUntilReady(fd, POLLIN)) {
      errno = error;
      return -1;
    }
  }
}

bool writeAllWaiting(int fd, const void* bytes, size_t length) {
  const char* next = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t put = write(fd, next, length);
    if (put > 0) {
      next += put;
      length -= static_cast<size_t>(put);
      continue;
    }
    if (put == 0) return false;
    if (errno == EINTR) continue;
    if (!wouldBlock(errno)) return false;
    int error = errno;
    if (!waitUntilReady(fd, POLLOUT)) {
      errno = error;
      return false;
    }
  }
  return true;
}
