// SPDX-License-Identifier: MIT
// send(2) that never raises SIGPIPE on a connection the peer closed: it
// fails with EPIPE instead.  MSG_NOSIGNAL where the system has it; where
// it does not (older Apple SDKs), SIGPIPE is ignored for the whole
// process, once, before the first such send.  Any thread may call it.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

inline ssize_t sendQuietly(int fd, const void* bytes, size_t size, int flags = 0) {
#if QUORVEX_HAVE_MSG_NOSIGNAL
  return ::send(fd, bytes, size, flags | MSG_NOSIGNAL);
#else
  static const bool kIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)kIgnored;
  return ::send(fd, bytes, size, flags);
#endif
}
