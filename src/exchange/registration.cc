// SPDX-License-Identifier: MIT
#include "exchange/registration.h"

#include <cstdio>
#include <string>

#include "build_config.h"
#include "core/fatal.h"
#include "core/format.h"
#include "core/heap_string.h"
#include "core/output.h"
#include "exchange/certificates.h"
#include "exchange/curl_resources.h"
#include "exchange/redirect_policy.h"
#include "exchange/request_body.h"
#include "exchange/trace.h"

namespace {

constexpr long kReceiveBufferBytes = long{256} * 1024;

// Web protocols only, whatever the server URL or a redirect names, and no
// transfer may hang forever.
void restrictTransfers(CURL* curl) {
  // A libcurl too old to restrict protocols must not run unrestricted.
  if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK)
    fatal("Cannot initialize curl.\n");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, buildConfig::kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, buildConfig::kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, buildConfig::kTransferTimeoutSeconds);
}

std::string effectiveUrl(CURL* curl) {
  char* url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
  return url != nullptr ? url : "";
}

void perform(CURL* curl) {
  CURLcode res = curl_easy_perform(curl);
  // Only writeResponseChunk fails a write, and only at the bound.
  if (res == CURLE_WRITE_ERROR) fatal("Answer too large.\n");
  if (res != CURLE_OK) {
    fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(res));
    fatal(nullptr);
  }
}

// The redirect target of a 3xx answer, or null when the answer is final.
const char* redirectTarget(CURL* curl) {
  long response_code = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code) == CURLE_OK) {
    if (response_code == 200) return nullptr;
    if (response_code / 100 == 3) {
      char* location = nullptr;
      if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK) return nullptr;
      return location;
    }
  }
  fatal("Unexpected response code.\n");
}

// Performs the request, then the same request at each redirect target.
void performChain(CURL* curl, bool verbose, const SecretMask& mask,
                  const StringBuffer& responseData) {
  std::string originUrl;
  CurlUrl next;  // what libcurl requests next: the very object that was judged
  for (int redirects = 0;; ++redirects) {
    perform(curl);
    std::string currentUrl = effectiveUrl(curl);
    if (redirects == 0) originUrl = currentUrl;
    if (verbose)
      printOutput("%lu bytes retrieved\n", static_cast<unsigned long>(responseData.size));

    const char* location = redirectTarget(curl);
    if (location == nullptr) return;
    if (redirects == buildConfig::kMaxRedirects) fatal("Too many redirects.\n");
    CurlUrl judged = checkRedirect(originUrl.c_str(), currentUrl.c_str(), location, mask);
    if (verbose) printOutput("Redirected to: %s\n", maskSecrets(location, mask).c_str());
    curl_easy_setopt(curl, CURLOPT_CURLU, judged.get());
    next = std::move(judged);  // the one before is no longer in libcurl's hands
  }
}

}  // namespace

size_t writeResponseChunk(void* contents, size_t size, size_t nmemb, void* userp) {
  size_t totalSize = size * nmemb;
  StringBuffer* respData = static_cast<StringBuffer*>(userp);
  // An answer that never ends must not take all memory: a short write
  // stops the transfer.
  if (totalSize > buildConfig::kMaxAnswerBytes - respData->size) return 0;
  respData->append(contents, totalSize);
  return totalSize;
}

void registerDigests(CURL* curl, const Registration& registration, const StringBuffer& hexHashes) {
  HeapString url(dynPrintf("%s/API/v4/register", registration.server));
  curl_easy_setopt(curl, CURLOPT_URL, url.get());
  url.reset();
  restrictTransfers(curl);
  trustCertificateAuthoritiesFromEnvironment(curl);

  SecretMask mask = makeSecretMask(registration.apiKey, registration.apiCredential);
  if (registration.verbose) enableMaskedTrace(curl, &mask);

  std::string apiKeyLine = "X-ApiKey: " + registration.apiKey + " " + registration.apiCredential;
  CurlSlist headers(curl_slist_append(nullptr, apiKeyLine.c_str()));
  if (!headers) fatalOutOfMemory();
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  // libcurl does not copy the body: it must outlive the whole chain.
  HeapString postfields = buildRegistrationBody(
      curl, registration.docName, registration.optCallback, registration.optLookupInfos, hexHashes);
  if (registration.verbose)
    printOutput("POST body: %s\n", maskSecrets(postfields.get(), mask).c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postfields.get());

  StringBuffer responseData;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeResponseChunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &responseData);
  // Larger reads: fewer receive calls, and fewer, larger appends to the body.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (registration.verbose) printOutput("Curl version: %s\n", curl_version());

  performChain(curl, registration.verbose, mask, responseData);

  // Written whole: a body may hold NUL bytes.
  if (responseData.data != nullptr) {
    writeOutput(responseData.data, responseData.size);
    writeOutput("\n", 1);
  }
}
