// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// The largest --max-body: what the server's body budget can hold.
constexpr size_t kMaxBodyLimit = 64u << 20;

// How quorvex-devserver was started.
struct DevServerOptions {
  std::string host = "127.0.0.1";  // a numeric address
  int port = 0;                    // 0: any free port
  size_t maxBody = 64u << 20;
  std::string base = "/platform";
  std::string apiKey;
  std::string apiCredential;
  std::string storePath;  // empty: registrations live in memory only
  bool allowRemoteCallbacks = false;
};

// Parses argv; on a usage error prints a message and exits with status 2,
// on --help prints the usage and exits 0.
DevServerOptions parseDevServerOptions(int argc, char** argv);
