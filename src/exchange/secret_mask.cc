// SPDX-License-Identifier: MIT
#include "exchange/secret_mask.h"

#include <strings.h>

#include <cstring>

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
bool endsLine(char c) { return c == '\r' || c == '\n'; }

// After each `name` (a header name with its colon, in any case) the value,
// up to the end of its line, keeps its first word and shows the mask for
// the rest: "Authorization: Basic dTpwdw==" becomes "Authorization: Basic
// ********".  A value of one word has nothing to show.  In libcurl's
// HTTP/2 lines, "[name: value]", the closing bracket stays.
void maskHeaderValues(std::string* text, const char* name) {
  for (size_t at = findCaseless(*text, name, 0); at != std::string::npos;
       at = findCaseless(*text, name, at + 1)) {
    size_t value = at + strlen(name);
    while (value < text->size() && isBlank((*text)[value])) ++value;
    size_t end = value;
    while (end < text->size() && !endsLine((*text)[end])) ++end;
    if (end == value) continue;
    bool bracketed = at > 0 && (*text)[at - 1] == '[' && (*text)[end - 1] == ']';
    if (bracketed) --end;
    size_t word = value;
    while (word < end && !isBlank((*text)[word])) ++word;
    std::string shown = word < end ? text->substr(value, word - value) + " " + kMask : kMask;
    text->replace(value, end - value, shown);
  }
}

// "scheme://user:password@host" becomes "scheme://user:********@host".
// The user information is what comes before the last "@" of the
// authority, which ends where the path, query or fragment begins.
void maskUrlPasswords(std::string* text) {
  for (size_t at = text->find("://"); at != std::string::npos; at = text->find("://", at + 3)) {
    size_t start = at + 3;
    size_t end = text->find_first_of("/?#\r\n\t <>\"", start);
    if (end == std::string::npos) end = text->size();
    if (end == start) continue;
    size_t atSign = text->rfind('@', end - 1);
    if (atSign == std::string::npos || atSign < start) continue;
    size_t colon = text->find(':', start);
    if (colon >= atSign - 1) continue;  // no password, or an empty one
    text->replace(colon + 1, atSign - colon - 1, kMask);
  }
}

}  // namespace

SecretMask makeSecretMask(const std::string& apiKey, const std::string& apiCredential) {
  if (apiCredential.empty()) return {};
  return {apiCredential, apiKey + " " + apiCredential, apiKey + " " + kMask};
}

std::string maskSecrets(std::string text, const SecretMask& mask) {
  if (!mask.credential.empty()) {
    replaceAll(&text, mask.secretValue, mask.shownValue);
    if (mask.credential.size() >= kMinMaskedCredential) replaceAll(&text, mask.credential, kMask);
    maskHeaderValues(&text, "x-apikey:");
  }
  maskHeaderValues(&text, "authorization:");
  maskUrlPasswords(&text);
  return text;
}
