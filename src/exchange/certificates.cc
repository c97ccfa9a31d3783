// SPDX-License-Identifier: MIT
#include "exchange/certificates.h"

#include <cstdlib>

namespace {

// Null for an empty variable as for an unset one, so callers need a single test.
const char* setting(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

void trustCertificateAuthoritiesFromEnvironment(CURL* curl) {
  const char* file = setting("CURL_CA_BUNDLE");
  if (file == nullptr) file = setting("SSL_CERT_FILE");
  const char* folder = setting("SSL_CERT_DIR");
  if (file == nullptr && folder == nullptr) return;
  // Null turns the built-in default off: what is named is all that is trusted.
  curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  curl_easy_setopt(curl, CURLOPT_CAPATH, folder);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, file);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, folder);
}
