// SPDX-License-Identifier: MIT
#include "exchange/secret_mask.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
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
// up to the end of its line, keeps its first word and the blanks after it
// and shows the mask for the rest: "Authorization: Basic dTpwdw==" becomes
// "Authorization: Basic ********".  A value of one word has nothing to show.  In libcurl's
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
    // The word and the blanks after it as the line has them: a byte the
    // line did not hold could complete a secret.
    size_t rest = word;
    while (rest < end && isBlank((*text)[rest])) ++rest;
    std::string shown = word < end ? text->substr(value, rest - value) + kMask : kMask;
    text->replace(value, end - value, shown);
  }
}

// The last `needle` in [from, end) of `text`, in any case; npos if none.
size_t findLastCaseless(const std::string& text, const char* needle, size_t from, size_t end) {
  size_t last = std::string::npos;
  size_t length = strlen(needle);
  for (size_t at = from; at + length <= end; ++at)
    if (strncasecmp(text.c_str() + at, needle, length) == 0) last = at;
  return last;
}

bool startsWithCaseless(const std::string& text, size_t at, const char* prefix) {
  return strncasecmp(text.c_str() + at, prefix, strlen(prefix)) == 0;
}

// A URL as it may be spelled in a line: as it is, or URL-escaped, as the
// callback stands in the form body ("https%3A%2F%2Fuser%3Apw%40host").
struct UrlSpelling {
  const char* separator;  // after the scheme
  const char* atSign;
  const char* colon;
  std::vector<const char*> authorityEnds;  // where the path, query or fragment begins
};

// Where the authority that starts at `start` ends.  Never past the next
// separator, which holds an authority end itself: every byte of a line
// is looked at a bounded number of times.
size_t authorityEnd(const std::string& text, size_t start, const UrlSpelling& spelling) {
  for (size_t at = start; at < text.size(); ++at)
    for (const char* ending : spelling.authorityEnds)
      if (startsWithCaseless(text, at, ending)) return at;
  return text.size();
}

// "scheme://user:password@host" shows as "scheme://user:********@host".
// The user information is what comes before the last "@" of the
// authority.
void maskUrlPasswords(std::string* text, const UrlSpelling& spelling) {
  size_t separatorLength = strlen(spelling.separator);
  size_t colonLength = strlen(spelling.colon);
  for (size_t at = findCaseless(*text, spelling.separator, 0); at != std::string::npos;
       at = findCaseless(*text, spelling.separator, at + separatorLength)) {
    size_t start = at + separatorLength;
    size_t end = authorityEnd(*text, start, spelling);
    size_t atSign = findLastCaseless(*text, spelling.atSign, start, end);
    if (atSign == std::string::npos) continue;
    size_t colon = findCaseless(*text, spelling.colon, start);
    if (colon == std::string::npos || colon + colonLength >= atSign) continue;  // no password
    text->replace(colon + colonLength, atSign - colon - colonLength, kMask);
  }
}

const UrlSpelling kPlainUrl{
    "://", "@", ":", {"/", "?", "#", "\r", "\n", "\t", " ", "<", ">", "\""}};
const UrlSpelling kEscapedUrl{
    "%3A%2F%2F", "%40", "%3A", {"%2F", "%3F", "%23", "&", "\r", "\n", " "}};

bool isSchemeCharacter(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where the user information of a proxy value starts: after "scheme://"
// when the value begins with one, else at its start.
size_t userInformationStart(const std::string& value) {
  size_t separator = value.find("://");
  if (separator == std::string::npos || separator == 0 ||
      !isalpha(static_cast<unsigned char>(value[0])))
    return 0;
  for (size_t at = 0; at < separator; ++at)
    if (!isSchemeCharacter(value[at])) return 0;
  return separator + 3;
}

// A proxy value as set and as shown, and its "user:password@" alone, as
// set and as shown; nothing when it holds no password.  The password runs
// from the first ":" of the user information to the last "@", so that
// one holding "/", "?", "#", "@" or a space is hidden whole.
void addProxySecrets(const std::string& value, SecretMask* mask) {
  std::vector<std::pair<std::string, std::string>>* secrets = &mask->proxySecrets;
  size_t start = userInformationStart(value);
  size_t atSign = value.rfind('@');
  if (atSign == std::string::npos || atSign < start) return;
  size_t colon = value.find(':', start);
  if (colon == std::string::npos || colon + 1 >= atSign) return;  // no password
  std::string shown = value.substr(0, colon + 1) + kMask + value.substr(atSign);
  secrets->emplace_back(value, shown);
  secrets->emplace_back(value.substr(start, atSign + 1 - start),
                        shown.substr(start, colon + 1 - start + strlen(kMask) + 1));
  mask->proxyPasswordStarts.push_back(value.substr(start, colon + 2 - start));
}

// Where a line holds `start` ("user:" and the password's first byte), the
// password may stand there cut short: hidden from its first byte to the
// end of the line.
void maskToLineEnd(std::string* text, const std::string& start) {
  for (size_t at = text->find(start); at != std::string::npos; at = text->find(start, at + 1)) {
    size_t password = at + start.size() - 1;
    size_t end = password;
    while (end < text->size() && !endsLine((*text)[end])) ++end;
    text->replace(password, end - password, kMask);
  }
}

}  // namespace

SecretMask makeSecretMask(const std::string& apiKey, const std::string& apiCredential,
                          const std::vector<std::string>& proxyValues) {
  SecretMask mask;
  if (!apiCredential.empty())
    mask = {apiCredential, apiKey + " " + apiCredential, apiKey + " " + kMask, {}, {}};
  for (const std::string& value : proxyValues) addProxySecrets(value, &mask);
  return mask;
}

std::vector<std::string> proxyValuesFromEnvironment() {
  std::vector<std::string> values;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') continue;
    if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
  }
  return values;
}

std::string maskSecrets(std::string text, const SecretMask& mask) {
  // First, while the values still stand as they were set.
  for (const auto& secret : mask.proxySecrets) replaceAll(&text, secret.first, secret.second);
  // Then what is left of them: a value cut short.
  for (const std::string& start : mask.proxyPasswordStarts) maskToLineEnd(&text, start);
  if (!mask.credential.empty()) {
    replaceAll(&text, mask.secretValue, mask.shownValue);
    if (mask.credential.size() >= kMinMaskedCredential) replaceAll(&text, mask.credential, kMask);
    maskHeaderValues(&text, "x-apikey:");
  }
  maskHeaderValues(&text, "authorization:");
  maskUrlPasswords(&text, kPlainUrl);
  maskUrlPasswords(&text, kEscapedUrl);
  return text;
}
