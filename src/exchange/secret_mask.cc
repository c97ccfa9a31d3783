// SPDX-License-Identifier: MIT
#include "exchange/secret_mask.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/percent_decoding.h"

namespace {

const char kMask[] = "********";

// Stretches [begin, end) of the text to hide; an empty one shows the mask
// where it stands.
using Spans = std::vector<std::pair<size_t, size_t>>;

size_t findCaseless(const std::string& text, const char* needle, size_t from) {
  size_t length = strlen(needle);
  for (size_t at = from; at + length <= text.size(); ++at)
    if (strncasecmp(text.c_str() + at, needle, length) == 0) return at;
  return std::string::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool endsLine(char c) { return c == '\r' || c == '\n'; }

size_t lineEnd(const std::string& text, size_t at) {
  while (at < text.size() && !endsLine(text[at])) ++at;
  return at;
}

// Whether `text` spells `byte` at `at`, and where each spelling of it
// ends: as itself, as an escape ("%" and two hex digits, either case) or,
// for a space, as the "+" of a form.  Only a '%' of the secret can be
// spelled two ways from one place, as itself and as "%25".
size_t spellingEnds(const std::string& text, size_t at, char byte, size_t ends[2]) {
  if (at >= text.size()) return 0;
  size_t count = 0;
  char escaped = 0;
  if (text[at] == byte || (byte == ' ' && text[at] == '+')) ends[count++] = at + 1;
  if (percentEscapeAt(text, at, &escaped) && escaped == byte) ends[count++] = at + 3;
  return count;
}

// One way of reading a form from a start: where the reading stands in the
// text, and where its hidden stretch begins and ends there.
struct Reading {
  size_t at, hiddenBegin, hiddenEnd;
};

void markHidden(const MaskedForm& form, size_t byte, std::vector<Reading>* readings) {
  for (Reading& reading : *readings) {
    if (byte == form.hiddenBegin) reading.hiddenBegin = reading.at;
    if (byte == form.hiddenEnd) reading.hiddenEnd = reading.at;
  }
}

// Every spelling of the form in the text, each byte as itself or escaped,
// shows with the bytes that spell its hidden part hidden.  The readings
// from one start that reach the same place are one, hiding what either
// would, so that a start costs at most the form's length times the few
// places its readings can stand; with no '%' in the form there is one.
void findForm(const std::string& text, const MaskedForm& form, Spans* spans) {
  if (form.text.empty()) return;
  std::vector<Reading> readings, next;
  for (size_t start = 0; start < text.size(); ++start) {
    char first = text[start];
    if (first != form.text[0] && first != '%' && first != '+') continue;
    readings.assign(1, {start, start, start});
    for (size_t byte = 0; byte < form.text.size() && !readings.empty(); ++byte) {
      markHidden(form, byte, &readings);
      next.clear();
      for (const Reading& reading : readings) {
        size_t ends[2];
        for (size_t i = 0, count = spellingEnds(text, reading.at, form.text[byte], ends); i < count;
             ++i) {
          auto same = std::find_if(next.begin(), next.end(),
                                   [&](const Reading& r) { return r.at == ends[i]; });
          if (same == next.end()) {
            next.push_back({ends[i], reading.hiddenBegin, reading.hiddenEnd});
          } else {
            same->hiddenBegin = std::min(same->hiddenBegin, reading.hiddenBegin);
            same->hiddenEnd = std::max(same->hiddenEnd, reading.hiddenEnd);
          }
        }
      }
      readings.swap(next);
    }
    markHidden(form, form.text.size(), &readings);
    for (const Reading& reading : readings)
      spans->emplace_back(reading.hiddenBegin, reading.hiddenEnd);
  }
}

// After each `name` (a header name with its colon, in any case) the value,
// up to the end of its line, keeps its first word and the blanks after it
// as the line has them and hides the rest: "Authorization: Basic
// dTpwdw==" shows as "Authorization: Basic ********".  A value of one word
// is hidden whole.  In libcurl's HTTP/2 lines, "[name: value]", the
// closing bracket stays.
void findHeaderValues(const std::string& text, const char* name, Spans* spans) {
  for (size_t at = findCaseless(text, name, 0); at != std::string::npos;
       at = findCaseless(text, name, at + 1)) {
    size_t value = at + strlen(name);
    while (value < text.size() && isBlank(text[value])) ++value;
    size_t end = lineEnd(text, value);
    if (end == value) continue;
    bool bracketed = at > 0 && text[at - 1] == '[' && text[end - 1] == ']';
    if (bracketed) --end;
    size_t word = value;
    while (word < end && !isBlank(text[word])) ++word;
    size_t rest = word;
    while (rest < end && isBlank(text[rest])) ++rest;
    spans->emplace_back(word < end ? rest : value, end);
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
void findUrlPasswords(const std::string& text, const UrlSpelling& spelling, Spans* spans) {
  size_t separatorLength = strlen(spelling.separator);
  size_t colonLength = strlen(spelling.colon);
  for (size_t at = findCaseless(text, spelling.separator, 0); at != std::string::npos;
       at = findCaseless(text, spelling.separator, at + separatorLength)) {
    size_t start = at + separatorLength;
    size_t end = authorityEnd(text, start, spelling);
    size_t atSign = findLastCaseless(text, spelling.atSign, start, end);
    if (atSign == std::string::npos) continue;
    size_t colon = findCaseless(text, spelling.colon, start);
    if (colon == std::string::npos || colon + colonLength >= atSign) continue;  // no password
    spans->emplace_back(colon + colonLength, atSign);
  }
}

// As libcurl reads a URL, and prints it: "<", ">" and '"' may stand raw in
// a password.
const UrlSpelling kPlainUrl{"://", "@", ":", {"/", "?", "#", "\r", "\n", "\t", " "}};
const UrlSpelling kEscapedUrl{
    "%3A%2F%2F", "%40", "%3A", {"%2F", "%3F", "%23", "&", "\r", "\n", " "}};

// Where a line holds the start of a proxy value's user information
// ("user:" and the password's first byte), the password may stand there
// cut short, as when libcurl cut a long line: hidden from its first byte
// to the end of the line, or as far as the password goes on should it
// hold a line end itself.
void findPasswordStarts(const std::string& text, const ProxyPasswordStart& start, Spans* spans) {
  for (size_t at = text.find(start.text); at != std::string::npos;
       at = text.find(start.text, at + 1)) {
    // The whole of it is hidden as such.
    if (text.compare(at, start.userInformation.size(), start.userInformation) == 0) continue;
    size_t password = at + start.text.size() - 1;
    size_t same = 0;
    while (password + same < text.size() && same < start.password.size() &&
           text[password + same] == start.password[same])
      ++same;
    spans->emplace_back(password, std::max(lineEnd(text, password), password + same));
  }
}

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

// `secret` hidden whole wherever it stands, once it is long enough not to
// be an ordinary word.
void addLongSecret(const std::string& secret, SecretMask* mask) {
  if (secret.size() >= kMinMaskedCredential) mask->forms.push_back({secret, 0, secret.size()});
}

// A secret of a URL: as written and as its escapes read back.
void addUrlSecret(const std::string& secret, SecretMask* mask) {
  addLongSecret(secret, mask);
  std::string decoded = percentDecode(secret);
  if (decoded != secret) addLongSecret(decoded, mask);
}

// A proxy value and its "user:password@" alone, each with its password
// hidden, and the start of its user information; nothing when it holds no
// password.  The password runs from the first ":" of the user information
// to the last "@", so that one holding "/", "?", "#", "@" or a space is
// hidden whole.
void addProxySecrets(const std::string& value, SecretMask* mask) {
  size_t start = userInformationStart(value);
  size_t atSign = value.rfind('@');
  if (atSign == std::string::npos || atSign < start) return;
  size_t colon = value.find(':', start);
  if (colon == std::string::npos || colon > atSign) {
    // A user alone is a token, as the server URL's is.
    addUrlSecret(value.substr(start, atSign - start), mask);
    return;
  }
  if (colon + 1 >= atSign) return;  // no password
  mask->forms.push_back({value, colon + 1, atSign});
  mask->forms.push_back(
      {value.substr(start, atSign + 1 - start), colon + 1 - start, atSign - start});
  mask->proxyPasswordStarts.push_back({value.substr(start, colon + 2 - start),
                                       value.substr(colon + 1, atSign - colon - 1),
                                       value.substr(start, atSign + 1 - start)});
}

}  // namespace

SecretMask makeSecretMask(const std::string& apiKey, const std::string& apiCredential,
                          const std::vector<std::string>& proxyValues,
                          const std::vector<std::string>& urlSecrets) {
  SecretMask mask;
  if (!apiCredential.empty()) {
    mask.credential = apiCredential;
    std::string secretValue = apiKey + " " + apiCredential;
    mask.forms.push_back({secretValue, apiKey.size() + 1, secretValue.size()});
    addLongSecret(apiCredential, &mask);
  }
  for (const std::string& value : proxyValues) addProxySecrets(value, &mask);
  for (const std::string& secret : urlSecrets) addUrlSecret(secret, &mask);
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

std::string maskSecrets(const std::string& text, const SecretMask& mask) {
  Spans spans;
  for (const MaskedForm& form : mask.forms) findForm(text, form, &spans);
  for (const ProxyPasswordStart& start : mask.proxyPasswordStarts)
    findPasswordStarts(text, start, &spans);
  if (!mask.credential.empty()) findHeaderValues(text, "x-apikey:", &spans);
  findHeaderValues(text, "authorization:", &spans);
  findUrlPasswords(text, kPlainUrl, &spans);
  findUrlPasswords(text, kEscapedUrl, &spans);
  if (spans.empty()) return text;

  // Overlapping stretches are one.
  std::sort(spans.begin(), spans.end());
  std::string shown;
  shown.reserve(text.size());
  size_t done = 0;
  for (size_t i = 0; i < spans.size();) {
    size_t begin = spans[i].first;
    size_t end = spans[i].second;
    for (++i; i < spans.size() && (spans[i].first < end || spans[i].first == begin); ++i)
      end = std::max(end, spans[i].second);
    shown.append(text, done, begin - done);
    shown += kMask;
    done = end;
  }
  shown.append(text, done, std::string::npos);
  return shown;
}
