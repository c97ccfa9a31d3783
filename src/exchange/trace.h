#pragma once

#include <curl/curl.h>

#include <string>

// libcurl's verbose trace on standard error, as libcurl itself writes it
// ("* " info, "> " sent headers, "< " received headers), except that the
// X-ApiKey line shows the key and masks the credential.
struct TraceRedaction {
  std::string secretLine;  // the X-ApiKey header line exactly as it is sent
  std::string shownLine;   // what the trace shows in its place
};

TraceRedaction makeApiKeyRedaction(const std::string& apiKey, const std::string& apiCredential);
std::string redactTrace(std::string text, const TraceRedaction& redaction);

// Turns the trace on; `redaction` must outlive every transfer.
void enableRedactedTrace(CURL* curl, const TraceRedaction* redaction);
