// SPDX-License-Identifier: MIT
#include "exchange/trace.h"

#include <string>

#include "core/control_bytes.h"
#include "core/output.h"

namespace {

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
  // Masked first, so that escaping cannot split a secret the mask would
  // have found.
  std::string text = prefix + escapeControlBytesInLines(maskSecrets(
                                  std::string(data, size), *static_cast<const SecretMask*>(userp)));
  writeError(text.data(), text.size());
  return 0;
}

}  // namespace

void enableMaskedTrace(CURL* curl, const SecretMask* mask) {
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traceToStderr);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, mask);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}
