// SPDX-License-Identifier: MIT
#include "exchange/trace.h"

#include <strings.h>

#include <cstring>

#include <cstdio>

namespace {

const char kMask[] = "********";

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

size_t findCaseless(const std::string& text, const char* needle, size_t from) {
  size_t length = strlen(needle);
  for (size_t at = from; at + length <= text.size(); ++at)
    if (strncasecmp(text.c_str() + at, needle, length) == 0) return at;
  return std::string::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool endsValue(char c) { return c == '\r' || c == '\n'; }

// "Authorization: Basic dTpwdw==" becomes "Authorization: Basic ********";
// so does Proxy-Authorization, and the bracketed form of libcurl's HTTP/2
// info lines keeps its closing bracket.
void maskAuthorizationValues(std::string* text) {
  static const char kName[] = "authorization:";
  for (size_t at = findCaseless(*text, kName, 0); at != std::string::npos;
       at = findCaseless(*text, kName, at + 1)) {
    size_t value = at + strlen(kName);
    while (value < text->size() && isBlank((*text)[value])) ++value;
    size_t end = value;
    while (end < text->size() && !endsValue((*text)[end])) ++end;
    if (end == value) continue;
    bool bracketed = (*text)[end - 1] == ']';
    size_t word = value;
    while (word < end && !isBlank((*text)[word])) ++word;
    // A value of one word has no scheme to show: all of it is secret.
    std::string shown = word < end ? text->substr(value, word - value) + " " + kMask : kMask;
    if (bracketed) shown += "]";
    text->replace(value, end - value, shown);
  }
}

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
  std::string text = maskTrace(std::string(data, size), *static_cast<const TraceMask*>(userp));
  fputs(prefix, stderr);
  fwrite(text.data(), 1, text.size(), stderr);
  return 0;
}

}  // namespace

TraceMask makeApiKeyMask(const std::string& apiKey, const std::string& apiCredential) {
  if (apiCredential.empty()) return {};
  return {apiKey + " " + apiCredential, apiKey + " " + kMask};
}

std::string maskTrace(std::string text, const TraceMask& mask) {
  if (!mask.secretValue.empty()) replaceAll(&text, mask.secretValue, mask.shownValue);
  maskAuthorizationValues(&text);
  return text;
}

void enableMaskedTrace(CURL* curl, const TraceMask* mask) {
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traceToStderr);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, mask);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}
