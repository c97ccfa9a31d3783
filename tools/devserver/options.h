// SPDX-License-Identifier: MIT
// quorvex-devserver's command line: what main starts the server with,
// parsed from argv.  Malformed values are usage errors, never clamped.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "devserver/http_limits.h"
#include "devserver/service.h"

// The largest --max-body: what the server's body budget can hold.
constexpr size_t kMaxBodyLimit = 64u << 20;

// What --memory-store-limit takes: room for a few pages at least, and at
// most what SQLite's in-memory file can address.
constexpr unsigned long long kMinMemoryStoreLimit = 1u << 16;
constexpr unsigned long long kMaxMemoryStoreLimit = 1ull << 40;
// Its default: about 2.5 million registrations of a digest without text.
constexpr size_t kDefaultMemoryStoreLimit = 512u << 20;

// How quorvex-devserver was started, each setting in the structure of
// the module that uses it.
struct DevServerOptions {
  std::string host = "127.0.0.1";  // a numeric address
  int port = 0;                    // 0: any free port
  ServiceAccess access;
  // The HTTP server's limits as given: the largest body and the phases'
  // deadlines; maxConnections is main's to set, within the descriptor limit.
  HttpLimits http;
  unsigned maxConnections = 0;                         // 0: as many as the descriptor limit allows
  std::string storePath;                               // empty: registrations live in memory only
  size_t memoryStoreLimit = kDefaultMemoryStoreLimit;  // bytes of the in-memory store
  std::chrono::milliseconds storeLockWait{};
  std::chrono::milliseconds storeCheckPeriod{};
  bool allowRemoteCallbacks = false;
  bool allowLoopbackCallbacks = false;  // also when listening beyond loopback
  std::chrono::milliseconds callbackDeadline{};

  DevServerOptions();  // every default, those of kMillisecondOptions among them
};

// A setting given in milliseconds, from 1 to kMostMilliseconds: its
// option, the field it sets (its own, or one of the HTTP limits), its default (the bound of the
// module it tunes) and its help line.  All are hidden from --help, so that tests of what the
// deadlines cut need not wait the full bounds: the help line says what the setting is, for the
// reader of the table.
struct MillisecondOption {
  const char* name;
  std::chrono::milliseconds& (*field)(DevServerOptions&);
  std::chrono::milliseconds byDefault;
  const char* help;
};
constexpr long kMostMilliseconds = 3600000;
extern const MillisecondOption kMillisecondOptions[10];

// Parses argv; on a usage error prints a message and exits with status 2,
// on --help prints the usage and exits 0.
DevServerOptions parseDevServerOptions(int argc, char** argv);
