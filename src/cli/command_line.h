#pragma once

#include "core/string_buffer.h"

// What the command line asks of one run.  The strings point into argv.
struct RunSettings {
  bool verbose = false;
  const char* server = nullptr;
  const char* apiKey = nullptr;
  const char* apiCredential = nullptr;
  const char* optCallback = nullptr;
  const char* optLookupInfos = nullptr;  // never set in the legacy form
  // The digest list: items joined by single commas, in command-line order.
  StringBuffer hexHashes;
};

enum class ParseOutcome { kRegister, kHelp, kUnrecognised };

struct ParseResult {
  ParseOutcome outcome;
  const char* stoppedAt;  // the help or unrecognised argument, else null
};

// Walks argv left to right, applying each option as it comes: files named
// by --submitFile are digested on the spot.  Stops at the first help or
// unrecognised argument; a value-taking option in last place is
// unrecognised.
ParseResult parseCommandLine(int argc, char** argv, RunSettings* settings);

// Ends the run with the message for the first thing missing, in the order
// digests, server, API key, API credential.
void validateSettings(const RunSettings& settings);
