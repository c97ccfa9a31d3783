// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// How quorvex-devserver was started.
struct DevServerOptions {
  int port = 0;  // 0: any free port
  std::string base = "/platform";
  std::string apiKey;
  std::string apiCredential;
  std::string storePath;  // empty: registrations live in memory only
  bool allowRemoteCallbacks = false;
};

// Parses argv; on a usage error prints a message and exits with status 2,
// on --help prints the usage and exits 0.
DevServerOptions parseDevServerOptions(int argc, char** argv);
