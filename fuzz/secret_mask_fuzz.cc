// SPDX-License-Identifier: MIT
// The trace masking: the input, cut at NUL bytes, is an API key, an API
// credential and a line.  With a credential of kMinMaskedCredential bytes
// or more, the masked line must not hold the credential anywhere; and a
// line with nothing to hide (no credential, no header that carries a
// secret, no URL, plain or escaped) must come out unchanged, byte for byte.
//
// A credential that holds the mask's own "*" is left out of the first
// property: the mask itself, or a mask beside the text around it, can
// spell such a credential without showing anything of it.

#include <strings.h>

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

bool hasNothingToHide(const std::string& line, const std::string& credential) {
  if (!credential.empty() && line.find(credential) != std::string::npos) return false;
  for (const char* carrier : {"x-apikey:", "authorization:", "://", "%3a%2f%2f"})
    if (containsCaseless(line, carrier)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = splitFields(data, size, 3);
  const std::string& key = fields[0];
  const std::string& credential = fields[1];
  const std::string& line = fields[2];
  SecretMask mask = makeSecretMask(key, credential);
  std::string masked = maskSecrets(line, mask);

  if (credential.size() >= kMinMaskedCredential && credential.find('*') == std::string::npos)
    FUZZ_CHECK(masked.find(credential) == std::string::npos);
  if (hasNothingToHide(line, credential)) FUZZ_CHECK(masked == line);
  return 0;
}
