// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "core/string_buffer.h"
#include "exchange/curl_resources.h"
#include "exchange/request_body.h"

// Bounds on the exchange, each a program's own build setting: establishing
// a connection; a transfer that delivers less than one byte per second for
// this long; the whole exchange, however many redirects it takes and
// however steadily it trickles; and the bodies of its answers together.
struct TransferBounds {
  long connectSeconds;
  long stallSeconds;
  long transferSeconds;
  size_t maxAnswerBytes;
};

// What one registration of a digest list sends, and how: the settings
// registerDigests takes from the command line.
struct RegistrationSettings {
  std::string apiKey;
  std::string apiCredential;
  bool verbose;
  const BodyFields* bodyFields;  // the form's (request_body.h)
  const BodyInputs* bodyInputs;  // what its fields send, as the command line gave them
  TransferBounds bounds;
  // The secrets of the server and callback URLs, hidden in every line
  // written about the transfer once long enough (secret_mask.h).
  std::vector<std::string> urlSecrets;
};

// The server's registration endpoint, judged as every request of the
// chain starts from (redirect_policy.h's readServerUrl) and in a scheme
// the transfer may speak (http or https, as far as this libcurl speaks
// it): known before anything is read, so that a URL no request could
// reach fails at once.  Where it cannot be reached, ends the run with the
// message the transfer itself would give.
CurlUrl registrationEndpoint(const char* server);

// POSTs the digest list to `endpoint`, follows
// redirects itself (same POST to each target), and prints every response
// body of the chain followed by one newline.  Comes back only after a
// completed exchange; every failure ends the run.  Main thread.
//
// The easy handle is left pointing at registerDigests' locals (the header
// list, the body, the response buffer, the trace's mask): after it returns
// `curl` may only be cleaned up, never used for another transfer.
void registerDigests(CURL* curl, CurlUrl endpoint, const RegistrationSettings& registration,
                     const StringBuffer& hexHashes);

// A response body, and how large the bodies of the chain may grow together.
struct AnswerBuffer {
  StringBuffer body;
  size_t maxBytes;
};
// The libcurl write callback: collects a response body into the
// AnswerBuffer at `userp`; a short write, which stops the transfer, at
// the bound.
size_t writeResponseChunk(void* contents, size_t size, size_t nmemb, void* userp);
