// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

// The three standard streams as the run found them, and standard input
// known by what it is, not by how a path to it is spelled.  Main thread
// only, before any other thread starts, for reserveStandardStreams and
// markStandardInputTaken; the rest may be read from any thread started
// after them.

// Gives each closed standard stream a stand-in, so that no file or socket
// opened later takes its number: a closed standard output must fail to be
// written, never turn into a connection to the server.  Standard input's
// stand-in is /dev/null.  Call first thing.
void reserveStandardStreams();

// Whether standard input was closed when the run began: its stand-in
// holds nothing of the caller's, so it must not be read as a document or
// a secret.
bool standardInputWasClosed();

// Whether a file is standard input as the run found it (or its stand-in):
// the same device and inode, or for a device node the same device number.
// Every path that reaches it counts ("/dev/stdin", "/dev//stdin",
// "/proc/thread-self/fd/0", a symlink to any of them, the file standard
// input was redirected from), as descriptor 0 itself does.
bool isStandardInput(const struct stat& info);
bool isStandardInput(int fd);
// Opens `path` with `flags` (O_CLOEXEC is added) as open(2) does, but
// where that fails because the path reaches standard input and standard
// input cannot be opened again by name (a socket: ENXIO), gives a
// duplicate of descriptor 0 instead, sharing its open file (its position
// and its flags, which are left as they are).  -1 with errno set on
// failure.
int openReachingStandardInput(const char* path, int flags);
// Whether standard input is a regular file: no other regular file can be
// standard input otherwise.
bool standardInputIsRegularFile();

// A secret has read standard input to its end: what is left of it is
// nothing, for another secret or a document.
void markStandardInputTaken();
bool standardInputTaken();

// Whether standard input may still be read as the caller's: it was open
// when the run began and no secret has taken it.
bool standardInputAvailable();
