// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// The largest --max-body: what the server's body budget can hold.
constexpr size_t kMaxBodyLimit = 64u << 20;

// What --memory-store-limit takes: room for a few pages at least, and at
// most what SQLite's in-memory file can address.
constexpr unsigned long long kMinMemoryStoreLimit = 1u << 16;
constexpr unsigned long long kMaxMemoryStoreLimit = 1ull << 40;
// Its default: about 2.5 million registrations of a digest without text.
constexpr size_t kDefaultMemoryStoreLimit = 512u << 20;

// How quorvex-devserver was started.
struct DevServerOptions {
  std::string host = "127.0.0.1";  // a numeric address
  int port = 0;                    // 0: any free port
  size_t maxBody = 64u << 20;
  std::string base = "/platform";
  std::string apiKey;
  std::string apiCredential;
  std::string storePath;                               // empty: registrations live in memory only
  size_t memoryStoreLimit = kDefaultMemoryStoreLimit;  // bytes of the in-memory store
  bool allowRemoteCallbacks = false;
  unsigned maxConnections = 0;  // 0: as many as the descriptor limit allows
  // The HTTP deadlines in milliseconds, 0 for the server's own.  Hidden
  // options (--head-deadline-ms and the like), so that tests of what the
  // deadlines cut need not wait the full bounds.
  long headDeadlineMs = 0;
  long bodyIdleMs = 0;
  long bodyDeadlineMs = 0;
  long handlerDeadlineMs = 0;
  long answerIdleMs = 0;
  long answerRateStartMs = 0;
  long keepAliveIdleMs = 0;
  // Hidden too, 0 for the defaults of the callback sender and the store:
  // a callback's whole deadline, its lookup included, how long the store
  // waits for a lock another process holds (at the open as well), and how
  // often it looks at its file and checkpoints.
  long callbackDeadlineMs = 0;
  long storeLockWaitMs = 0;
  long storeCheckMs = 0;
};

// Parses argv; on a usage error prints a message and exits with status 2,
// on --help prints the usage and exits 0.
DevServerOptions parseDevServerOptions(int argc, char** argv);
