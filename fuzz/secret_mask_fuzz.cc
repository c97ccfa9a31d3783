// SPDX-License-Identifier: MIT
// The trace masking: the input, cut at NUL bytes, is an API key, an API
// credential, a line and a proxy value (as http_proxy would hold it).
//  - With a credential of kMinMaskedCredential bytes or more, the masked
//    line holds the credential nowhere.
//  - With a proxy value that holds a password ("[scheme://]user:pw@host",
//    the password from the first ":" to the last "@"), the masked line
//    holds neither the value nor its "user:pw@".
//  - A line with nothing to hide (neither of those secrets, no header
//    that carries one, no URL, plain or escaped) comes out unchanged.
//
// A secret that holds the mask's own "*" is left out of the first two:
// the mask itself, or a mask beside the text around it, can spell such a
// secret without showing anything of it.

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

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

// The "user:pw@" of a proxy value that holds a password, else "".
std::string proxyUserInformation(const std::string& value) {
  size_t start = 0;
  size_t separator = value.find("://");
  if (separator != std::string::npos && separator > 0 &&
      isalpha(static_cast<unsigned char>(value[0]))) {
    start = separator + 3;
    for (size_t at = 0; at < separator; ++at) {
      char c = value[at];
      if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') start = 0;
    }
  }
  size_t atSign = value.rfind('@');
  if (atSign == std::string::npos || atSign < start) return "";
  size_t colon = value.find(':', start);
  if (colon == std::string::npos || colon + 1 >= atSign) return "";
  return value.substr(start, atSign + 1 - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = splitFields(data, size, 4);
  const std::string& key = fields[0];
  const std::string& credential = fields[1];
  const std::string& line = fields[2];
  const std::string& proxy = fields[3];
  std::string proxySecret = proxyUserInformation(proxy);
  std::vector<std::string> proxies;
  if (!proxy.empty()) proxies.push_back(proxy);
  SecretMask mask = makeSecretMask(key, credential, proxies);
  std::string masked = maskSecrets(line, mask);

  if (credential.size() >= kMinMaskedCredential && credential.find('*') == std::string::npos)
    FUZZ_CHECK(!contains(masked, credential));
  if (!proxySecret.empty() && proxy.find('*') == std::string::npos) {
    FUZZ_CHECK(!contains(masked, proxy));
    FUZZ_CHECK(!contains(masked, proxySecret));
  }

  // "user:" and the password's first byte: where it stands, the password
  // may stand cut short.
  std::string proxyStart = proxySecret.substr(0, proxySecret.find(':') + 2);
  bool nothingToHide = !contains(line, credential) && !contains(line, proxyStart);
  for (const char* carrier : {"x-apikey:", "authorization:", "://", "%3a%2f%2f"})
    nothingToHide &= !containsCaseless(line, carrier);
  if (nothingToHide) FUZZ_CHECK(masked == line);
  return 0;
}
