// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <string>

#include "core/string_buffer.h"

// What one registration of a digest list sends, and how: the settings
// registerDigests takes from the command line.
struct RegistrationSettings {
  const char* server;
  std::string apiKey;
  std::string apiCredential;
  const char* optCallback;     // may be null
  const char* optLookupInfos;  // may be null; always null in the legacy form
  const char* docName;         // the invocation name, sent as `name`
  bool verbose;
};

// POSTs the digest list to the server's registration endpoint, follows
// redirects itself (same POST to each target), and prints every response
// body of the chain followed by one newline.  Comes back only after a
// completed exchange; every failure ends the run.  Main thread.
//
// The easy handle is left pointing at registerDigests' locals (the header
// list, the body, the response buffer, the trace's mask): after it returns
// `curl` may only be cleaned up, never used for another transfer.
void registerDigests(CURL* curl, const RegistrationSettings& registration,
                     const StringBuffer& hexHashes);

// The libcurl write callback: collects a response body into the
// StringBuffer at `userp`.
size_t writeResponseChunk(void* contents, size_t size, size_t nmemb, void* userp);
