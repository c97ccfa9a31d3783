// SPDX-License-Identifier: MIT
// Sockets and addresses for the server and its callbacks.  Descriptors
// handed out belong to the caller, who closes them.  Thread-safe.
#pragma once

#include <sys/socket.h>

#include <string>

// A socket address's IP address as inet_ntop writes it; "-" for none, or
// for an address of another family.
std::string addressText(const sockaddr* address);

// The IP address the socket `fd` is bound to, as addressText writes it.
std::string boundAddress(int fd);

// socket(2) with close-on-exec set, atomically where the system can.
int closeOnExecSocket(int family, int type, int protocol);

// A socket bound and listening on host:port (port 0: any free one), or
// std::runtime_error with the reason.  `boundPort` receives the port.
int listenOn(const std::string& host, int port, int* boundPort);

// The bytes written to the connected TCP socket `fd` that its peer has not
// acknowledged yet, queued in the system; -1 where the system does not
// tell (Linux does with SIOCOUTQ, macOS with SO_NWRITE).
long unacknowledgedBytes(int fd);

// Makes closing `fd` reset the connection: what is queued for the peer is
// dropped rather than sent after the close.
void resetOnClose(int fd);
