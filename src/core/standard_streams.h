// SPDX-License-Identifier: MIT
#pragma once

// The three standard streams as the run found them.  Main thread only,
// before any other thread starts; standardInputWasClosed may be read from
// any thread afterwards.

// Gives each closed standard stream a stand-in, so that no file or socket
// opened later takes its number: a closed standard output must fail to be
// written, never turn into a connection to the server.  Call first thing.
void reserveStandardStreams();

// Whether standard input was closed when the run began: its stand-in
// holds nothing of the caller's, so it must not be read as a document or
// a secret.
bool standardInputWasClosed();

// "-" or a path that opens standard input again ("/dev/stdin",
// "/dev/fd/0", "/proc/self/fd/0"): every name that reaches descriptor 0.
bool isAnyNameOfStandardInput(const char* path);
