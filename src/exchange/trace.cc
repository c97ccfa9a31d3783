#include "exchange/trace.h"

#include <cstdio>

namespace {

const char kCredentialMask[] = "********";

int traceToStderr(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
  const char* prefix;
  switch (type) {
    case CURLINFO_TEXT:
      prefix = "* ";
      break;
    case CURLINFO_HEADER_IN:
      prefix = "< ";
      break;
    case CURLINFO_HEADER_OUT:
      prefix = "> ";
      break;
    default:
      return 0;  // libcurl's own trace shows no payload either
  }
  std::string text(data, size);
  if (type == CURLINFO_HEADER_OUT)
    text = redactTrace(std::move(text), *static_cast<const TraceRedaction*>(userp));
  fputs(prefix, stderr);
  fwrite(text.data(), 1, text.size(), stderr);
  return 0;
}

}  // namespace

TraceRedaction makeApiKeyRedaction(const std::string& apiKey, const std::string& apiCredential) {
  return {"X-ApiKey: " + apiKey + " " + apiCredential,
          "X-ApiKey: " + apiKey + " " + kCredentialMask};
}

std::string redactTrace(std::string text, const TraceRedaction& redaction) {
  if (redaction.secretLine.empty()) return text;
  for (size_t at = text.find(redaction.secretLine); at != std::string::npos;
       at = text.find(redaction.secretLine, at + redaction.shownLine.size())) {
    text.replace(at, redaction.secretLine.size(), redaction.shownLine);
  }
  return text;
}

void enableRedactedTrace(CURL* curl, const TraceRedaction* redaction) {
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traceToStderr);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, redaction);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}
