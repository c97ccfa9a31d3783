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
  if (const char* bundle = setting("CURL_CA_BUNDLE")) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    return;
  }
  // Two independent options: with both variables set, libcurl gets the file and the directory.
  if (const char* file = setting("SSL_CERT_FILE")) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (const char* dir = setting("SSL_CERT_DIR")) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
}
