// SPDX-License-Identifier: MIT
// The trace masking: the input, cut at NUL bytes, is an API key, an API
// credential, a line, a proxy value (as http_proxy would hold it), a user
// and a password, and a secret of the run's URLs (a token, say).  What is
// guarded, each in its own terms:
//  - With a credential of kMinMaskedCredential bytes or more, the masked
//    line holds the credential nowhere.
//  - Spelled with escapes: percent-decoded (a "+" read as itself or as a
//    space), the masked line holds neither that credential, nor "KEY
//    CREDENTIAL", nor a proxy value with a password or its "user:pw@";
//    nor does it with any of them put in the line escaped as libcurl
//    escapes, or in a spelling that mixes bytes as they are, escapes of
//    either case and "+" for a space.
//  - A URL secret of kMinMaskedCredential bytes or more, as given and as
//    its escapes read: percent-decoded, the masked line holds it nowhere,
//    put in as it is, escaped or in a mixed spelling; the same for a proxy
//    value's user that holds no password ("[scheme://]TOKEN@host").
//  - A URL password: the line with "scheme://user:password@host/" put in
//    it, plain or URL-escaped, masks to a line without the password.
//  - A Basic token: the line with an Authorization or Proxy-Authorization
//    header of "user:password" masks to a line without the token.
//  - A proxy password: with a proxy value that holds one
//    ("[scheme://]user:pw@host", the password from the first ":" to the
//    last "@"), the masked line holds neither the value, nor its
//    "user:pw@", nor its password; nor does libcurl's line naming the
//    proxy, whole or cut short anywhere, hold what it had of the password.
//  - A line with nothing to hide (neither of those secrets in any
//    spelling, no header that carries one, no URL, plain or escaped)
//    comes out unchanged.
//
// A secret that holds the mask's own "*" is left out, and so is one that
// stands in the line elsewhere than where the target put it: the mask
// itself, or a mask beside the text around it, could spell it without
// showing anything of it.

#include <strings.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/percent_decoding.h"
#include "exchange/curl_resources.h"
#include "exchange/secret_mask.h"
#include "fuzz_support.h"

namespace {

bool containsCaseless(const std::string& text, const char* needle) {
  size_t length = strlen(needle);
  for (size_t at = 0; at + length <= text.size(); ++at)
    if (strncasecmp(text.c_str() + at, needle, length) == 0) return true;
  return false;
}

bool contains(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

// Whether `text` holds `secret` in a spelling where each byte stands as
// itself or as an escape, and a space also as "+".
bool containsSpelling(const std::string& text, const std::string& secret) {
  if (secret.empty()) return false;
  for (size_t start = 0; start < text.size(); ++start) {
    std::vector<size_t> places{start}, next;
    for (size_t i = 0; i < secret.size() && !places.empty(); ++i) {
      next.clear();
      for (size_t at : places) {
        char escaped = 0;
        if (at < text.size() && (text[at] == secret[i] || (secret[i] == ' ' && text[at] == '+')))
          next.push_back(at + 1);
        if (percentEscapeAt(text, at, &escaped) && escaped == secret[i]) next.push_back(at + 3);
      }
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      places.swap(next);
    }
    if (!places.empty()) return true;
  }
  return false;
}

// Where the parts of a proxy value stand: its user information from
// `start` to the last "@", the password after the first ":" in it.
// `atSign` is npos when the value holds no password.
struct ProxyParts {
  size_t start = 0, colon = 0, atSign = std::string::npos;
};

ProxyParts proxyParts(const std::string& value) {
  ProxyParts parts;
  size_t separator = value.find("://");
  if (separator != std::string::npos && separator > 0 &&
      isalpha(static_cast<unsigned char>(value[0]))) {
    parts.start = separator + 3;
    for (size_t at = 0; at < separator; ++at) {
      char c = value[at];
      if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
        parts.start = 0;
    }
  }
  size_t atSign = value.rfind('@');
  if (atSign == std::string::npos || atSign < parts.start) return parts;
  parts.colon = value.find(':', parts.start);
  if (parts.colon == std::string::npos || parts.colon + 1 >= atSign) return parts;
  parts.atSign = atSign;
  return parts;
}

// The "user:pw@" of a proxy value that holds a password, else "".
std::string proxyUserInformation(const std::string& value) {
  ProxyParts parts = proxyParts(value);
  if (parts.atSign == std::string::npos) return "";
  return value.substr(parts.start, parts.atSign + 1 - parts.start);
}

// The user of a proxy value that holds no ":" before its last "@" (a
// token), else "".
std::string proxyUserAlone(const std::string& value) {
  ProxyParts parts = proxyParts(value);
  size_t atSign = value.rfind('@');
  if (atSign == std::string::npos || atSign < parts.start) return "";
  size_t colon = value.find(':', parts.start);
  if (colon != std::string::npos && colon < atSign) return "";
  return value.substr(parts.start, atSign - parts.start);
}

// Whether `secret`, which stands in `text` at `at`, stands there alone
// and may be looked for in what the mask makes of it.
bool standsOnlyAt(const std::string& text, const std::string& secret, size_t at) {
  return !secret.empty() && secret.find('*') == std::string::npos && text.find(secret) == at &&
         text.find(secret, at + 1) == std::string::npos;
}

// `text` with `secret` put in at its end, then `after`; checks that the
// mask hides it.
void checkHidden(const SecretMask& mask, const std::string& before, const std::string& secret,
                 const std::string& after) {
  std::string text = before + secret + after;
  if (!standsOnlyAt(text, secret, before.size())) return;
  FUZZ_CHECK(!contains(maskSecrets(text, mask), secret));
}

std::string escaped(const std::string& text) {
  static CurlEasy curl(curl_easy_init());
  FUZZ_CHECK(curl != nullptr);
  CurlString quoted(curl_easy_escape(curl.get(), text.data(), static_cast<int>(text.size())));
  FUZZ_CHECK(quoted != nullptr);
  return quoted.get();
}

// `secret` spelled with each byte as itself, escaped in upper or lower
// case or, a space, as "+", as the bytes of `choices` pick in turn.
std::string mixedSpelling(const std::string& secret, const std::string& choices) {
  static const char kHex[] = "0123456789ABCDEF0123456789abcdef";
  std::string spelled;
  for (size_t i = 0; i < secret.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(secret[i]);
    unsigned choice = choices.empty() ? i : static_cast<unsigned char>(choices[i % choices.size()]);
    if (choice % 4 == 1 || choice % 4 == 2) {
      const char* digits = kHex + (choice % 4 == 2 ? 16 : 0);
      spelled += '%';
      spelled += digits[byte >> 4];
      spelled += digits[byte & 0xF];
    } else {
      spelled += choice % 4 == 3 && byte == ' ' ? '+' : secret[i];
    }
  }
  return spelled;
}

// The line twice, alone and with `secret` put in between, escaped and in a
// mixed spelling: masked and then percent-decoded, it shows no `secret`.
void checkSpellingsHidden(const SecretMask& mask, const std::string& line,
                          const std::string& secret) {
  if (secret.empty() || secret.find('*') != std::string::npos) return;
  PercentDecoding form;
  form.plusIsSpace = true;
  for (const std::string& spelling :
       {std::string(), escaped(secret), mixedSpelling(secret, line)}) {
    std::string text = line;
    text += spelling;
    text += line;
    std::string masked = maskSecrets(text, mask);
    FUZZ_CHECK(!contains(percentDecode(masked), secret));
    FUZZ_CHECK(!contains(percentDecode(masked, form), secret));
  }
}

std::string base64(const std::string& text) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t at = 0; at < text.size(); at += 3) {
    unsigned long group = 0;
    size_t bytes = std::min<size_t>(3, text.size() - at);
    for (size_t i = 0; i < 3; ++i)
      group = group << 8 | (i < bytes ? static_cast<unsigned char>(text[at + i]) : 0);
    for (size_t i = 0; i < 4; ++i)
      encoded += i <= bytes ? kDigits[(group >> (18 - 6 * i)) & 0x3F] : '=';
  }
  return encoded;
}

// A URL's password as a line shows it, plain or escaped, and a Basic
// token.  User information holds no "/", "?", "#", "@", blank or line
// end, and the user no ":".
void checkUrlSecrets(const SecretMask& mask, const std::string& line, const std::string& user,
                     const std::string& password) {
  const std::string notInUserInformation("/?#@ \t\r\n\0", 9);
  if (user.find_first_of(notInUserInformation + ":") != std::string::npos ||
      password.find_first_of(notInUserInformation) != std::string::npos)
    return;
  checkHidden(mask, line + " http://" + user + ":", password, "@host.test/x " + line);
  checkHidden(mask, line + " https%3A%2F%2F" + escaped(user) + "%3A", escaped(password),
              "%40host.test%2Fx&" + line);
  std::string token = base64(user + ":" + password);
  for (const char* header : {"Authorization: Basic ", "Proxy-Authorization: Basic "})
    checkHidden(mask, line + "\r\n" + header, token, "\r\n");
}

// The proxy's password in a line holding the value, and in libcurl's line
// naming it, whole or cut short somewhere in the password.
void checkProxyPassword(const SecretMask& mask, const std::string& line, const std::string& proxy) {
  ProxyParts parts = proxyParts(proxy);
  if (parts.atSign == std::string::npos) return;
  std::string named = proxy.substr(0, parts.colon + 1);
  std::string password = proxy.substr(parts.colon + 1, parts.atSign - parts.colon - 1);
  checkHidden(mask, line + named, password, proxy.substr(parts.atSign) + line);
  std::string shown = password.substr(0, 1 + line.size() % password.size());
  std::string rest = shown.size() < password.size() ? "\n" : proxy.substr(parts.atSign) + "'\n";
  checkHidden(mask, "Uses proxy env variable http_proxy == '" + named, shown, rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = splitFields(data, size, 7);
  const std::string& key = fields[0];
  const std::string& credential = fields[1];
  const std::string& line = fields[2];
  const std::string& proxy = fields[3];
  std::string proxySecret = proxyUserInformation(proxy);
  std::vector<std::string> proxies;
  if (!proxy.empty()) proxies.push_back(proxy);
  const std::string& urlSecret = fields[6];
  std::vector<std::string> urlSecrets;
  if (!urlSecret.empty()) urlSecrets.push_back(urlSecret);
  SecretMask mask = makeSecretMask(key, credential, proxies, urlSecrets);
  // What of the URL secret, and of a proxy user alone, is hidden alone:
  // as given and as read back.
  std::vector<std::string> longUrlSecrets;
  std::string proxyToken = proxyUserAlone(proxy);
  for (const std::string& spelled :
       {urlSecret, percentDecode(urlSecret), proxyToken, percentDecode(proxyToken)})
    if (spelled.size() >= kMinMaskedCredential) longUrlSecrets.push_back(spelled);
  std::string masked = maskSecrets(line, mask);

  if (credential.size() >= kMinMaskedCredential && credential.find('*') == std::string::npos)
    FUZZ_CHECK(!contains(masked, credential));
  if (!proxySecret.empty() && proxy.find('*') == std::string::npos) {
    FUZZ_CHECK(!contains(masked, proxy));
    FUZZ_CHECK(!contains(masked, proxySecret));
  }
  checkUrlSecrets(mask, line, fields[4], fields[5]);
  checkProxyPassword(mask, line, proxy);
  if (credential.size() >= kMinMaskedCredential) checkSpellingsHidden(mask, line, credential);
  if (!credential.empty()) checkSpellingsHidden(mask, line, key + " " + credential);
  if (!proxySecret.empty()) {
    checkSpellingsHidden(mask, line, proxy);
    checkSpellingsHidden(mask, line, proxySecret);
  }
  for (const std::string& secret : longUrlSecrets) checkSpellingsHidden(mask, line, secret);

  // "user:" and the password's first byte: where it stands, the password
  // may stand cut short.
  std::string proxyStart = proxySecret.substr(0, proxySecret.find(':') + 2);
  bool nothingToHide = !containsSpelling(line, credential) &&
                       !containsSpelling(line, proxySecret) && !contains(line, proxyStart);
  for (const std::string& secret : longUrlSecrets) nothingToHide &= !containsSpelling(line, secret);
  for (const char* carrier : {"x-apikey:", "authorization:", "://", "%3a%2f%2f"})
    nothingToHide &= !containsCaseless(line, carrier);
  if (nothingToHide) FUZZ_CHECK(masked == line);
  return 0;
}
