// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <string>

#include "core/string_buffer.h"

// One registration of a digest list with the service.
struct Registration {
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
// completed exchange; every failure ends the run.
void registerDigests(CURL* curl, const Registration& registration, const StringBuffer& hexHashes);

// The libcurl write callback: collects a response body into the
// StringBuffer at `userp`.
size_t writeResponseChunk(void* contents, size_t size, size_t nmemb, void* userp);
