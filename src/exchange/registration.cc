// SPDX-License-Identifier: MIT
#include "exchange/registration.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "core/control_bytes.h"
#include "core/fatal.h"
#include "core/format.h"
#include "core/heap_string.h"
#include "core/output.h"
#include "exchange/address_scope.h"
#include "exchange/certificates.h"
#include "exchange/curl_resources.h"
#include "exchange/redirect_policy.h"
#include "exchange/request_body.h"
#include "exchange/trace.h"

namespace {

constexpr long kReceiveBufferBytes = long{256} * 1024;
// Redirects followed in one run before it gives up.
constexpr int kMaxRedirects = 20;

// Web protocols only, whatever the server URL or a redirect names; a
// server URL without a scheme is spoken to over TLS, never guessed to be
// plain http; no connection may hang forever.
void restrictTransfers(CURL* curl, const TransferBounds& bounds) {
  // A libcurl too old to restrict protocols must not run unrestricted.
  if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "https") != CURLE_OK)
    fatal("Cannot initialize curl.\n");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, bounds.connectSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, bounds.stallSeconds);
}

// Whether a transfer may speak `scheme`: one of restrictTransfers' two,
// and one this libcurl was built with.
bool speaksScheme(const std::string& scheme) {
  if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0)
    return false;
  for (const char* const* protocol = curl_version_info(CURLVERSION_NOW)->protocols;
       *protocol != nullptr; ++protocol)
    if (strcasecmp(*protocol, scheme.c_str()) == 0) return true;
  return false;
}

// One bound on the whole exchange, however many redirects it takes: each
// transfer gets what is left of it.
class ExchangeDeadline {
 public:
  explicit ExchangeDeadline(long seconds)
      : end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}

  // Gives the next transfer what is left; false when nothing is.
  bool bound(CURL* curl) const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end_ - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;  // 0 would mean no bound at all to libcurl
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    return true;
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

void failTransfer(CURLcode res) {
  printError("curl_easy_perform() failed: %s\n", curl_easy_strerror(res));
  fatal(nullptr);
}

void perform(CURL* curl, const ExchangeDeadline& deadline) {
  if (!deadline.bound(curl)) failTransfer(CURLE_OPERATION_TIMEDOUT);
  CURLcode res = curl_easy_perform(curl);
  // Only writeResponseChunk fails a write, and only at the bound.
  if (res == CURLE_WRITE_ERROR) fatal("Answer too large.\n");
  if (res != CURLE_OK) failTransfer(res);
}

bool isHeaderBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The Location value of the last answer as the server sent it, without
// the blanks around it (this libcurl leaves the line end in a value that
// is empty); empty when there is none.  Where libcurl was built without
// its header interface, the target as libcurl resolved it (which may have
// lost an IPv6 zone: such a target is then refused, never followed
// elsewhere).
std::string locationOf(CURL* curl) {
  char* value = nullptr;
  struct curl_header* header = nullptr;
  CURLHcode found = curl_easy_header(curl, "Location", 0, CURLH_HEADER, -1, &header);
  if (found == CURLHE_OK)
    value = header->value;
  else if (found != CURLHE_NOT_BUILT_IN ||
           curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &value) != CURLE_OK)
    value = nullptr;
  if (value == nullptr) return "";
  const char* begin = value;
  const char* end = value + strlen(value);
  while (begin < end && isHeaderBlank(*begin)) ++begin;
  while (end > begin && isHeaderBlank(end[-1])) --end;
  return std::string(begin, end);
}

// The redirect target of a 3xx answer, or empty when the answer is final.
std::string redirectTarget(CURL* curl) {
  long response_code = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code) == CURLE_OK) {
    if (response_code == 200) return "";
    if (response_code / 100 == 3) return locationOf(curl);
  }
  fatal("Unexpected response code.\n");
}

// The next request goes to `url`, and to the scope its IPv6 zone names:
// some libcurl versions lose the zone as they copy the object, and would
// otherwise connect with the scope the hop before left, or none.
void requestAt(CURL* curl, const CurlUrl& url) {
  curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
  curl_easy_setopt(curl, CURLOPT_ADDRESS_SCOPE,
                   static_cast<long>(scopeIdOfZone(urlPart(url, CURLUPART_ZONEID))));
}

// Performs the request, then the same request at each redirect target.
// Every URL requested is an object that was judged first: the endpoint,
// and each redirect target checked against the origin the chain has
// reached.
void performChain(CURL* curl, CurlUrl current, bool verbose, const TransferBounds& bounds,
                  const SecretMask& mask, const StringBuffer& responseData) {
  ExchangeDeadline deadline(bounds.transferSeconds);
  Origin origin = originOf(current);
  requestAt(curl, current);
  for (int redirects = 0;; ++redirects) {
    perform(curl, deadline);
    if (verbose)
      printOutput("%lu bytes retrieved\n", static_cast<unsigned long>(responseData.size));

    std::string location = redirectTarget(curl);
    if (location.empty()) return;
    if (redirects == kMaxRedirects) fatal("Too many redirects.\n");
    CurlUrl judged = checkRedirect(&origin, current, location.c_str(), mask);
    if (verbose)
      printOutput("Redirected to: %s\n",
                  escapeControlBytes(maskSecrets(urlText(judged), mask)).c_str());
    requestAt(curl, judged);
    current = std::move(judged);  // the one before is no longer in libcurl's hands
  }
}

}  // namespace

size_t writeResponseChunk(void* contents, size_t size, size_t nmemb, void* userp) {
  size_t totalSize = size * nmemb;
  AnswerBuffer* answer = static_cast<AnswerBuffer*>(userp);
  // An answer that never ends must not take all memory: a short write
  // stops the transfer.
  if (totalSize > answer->maxBytes - answer->body.size) return 0;
  answer->body.append(contents, totalSize);
  return totalSize;
}

CurlUrl registrationEndpoint(const char* server) {
  HeapString text(dynPrintf("%s/API/v4/register", server));
  CurlUrl endpoint = readServerUrl(text.get());
  if (!endpoint) failTransfer(CURLE_URL_MALFORMAT);  // as libcurl would have put it
  if (!speaksScheme(urlPart(endpoint, CURLUPART_SCHEME))) failTransfer(CURLE_UNSUPPORTED_PROTOCOL);
  return endpoint;
}

void registerDigests(CURL* curl, CurlUrl endpoint, const RegistrationSettings& registration,
                     const StringBuffer& hexHashes) {
  restrictTransfers(curl, registration.bounds);
  trustCertificateAuthoritiesFromEnvironment(curl);

  SecretMask mask = makeSecretMask(registration.apiKey, registration.apiCredential,
                                   proxyValuesFromEnvironment(), registration.urlSecrets);
  if (registration.verbose) enableMaskedTrace(curl, &mask);

  std::string apiKeyLine = "X-ApiKey: " + registration.apiKey + " " + registration.apiCredential;
  CurlSlist headers(curl_slist_append(nullptr, apiKeyLine.c_str()));
  if (!headers) fatalOutOfMemory();
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  // libcurl does not copy the body: it must outlive the whole chain.
  HeapString postfields =
      buildRegistrationBody(curl, *registration.bodyFields, *registration.bodyInputs, hexHashes);
  if (registration.verbose)
    printOutput("POST body: %s\n", maskSecrets(postfields.get(), mask).c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postfields.get());

  AnswerBuffer answer{StringBuffer(), registration.bounds.maxAnswerBytes};
  const StringBuffer& responseData = answer.body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeResponseChunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // Larger reads: fewer receive calls, and fewer, larger appends to the body.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (registration.verbose) printOutput("Curl version: %s\n", curl_version());

  performChain(curl, std::move(endpoint), registration.verbose, registration.bounds, mask,
               responseData);

  // Written whole: a body may hold NUL bytes.
  if (responseData.data != nullptr) {
    writeOutput(responseData.data, responseData.size);
    writeOutput("\n", 1);
  }
}
