// SPDX-License-Identifier: MIT
// The redirect judgement: the input, cut at NUL bytes, is the server URL
// of a chain, the URL that answered with the redirect and its target.  A
// target that is followed must keep the server's origin (scheme, host
// with its IPv6 zone, port, the scheme's default when none is written),
// but for an upgrade from http to https on the same host; none may go
// from https to http.  And the URL object handed on must read back as
// text that parses to the same origin and is judged the same again, so
// that what was checked is what is fetched.

#include <strings.h>

#include <string>
#include <vector>

#include "exchange/curl_resources.h"
#include "exchange/redirect_policy.h"
#include "fuzz_support.h"

namespace {

// Read as libcurl reads a target it follows.
CurlUrl parse(const std::string& text) {
  CurlUrl url(curl_url());
  FUZZ_CHECK(url != nullptr);
  unsigned flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return nullptr;
  return url;
}

struct Origin {
  std::string scheme, host, zone, port;
};

Origin originOf(const CurlUrl& url) {
  return {urlPart(url, CURLUPART_SCHEME), urlPart(url, CURLUPART_HOST),
          urlPart(url, CURLUPART_ZONEID), urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool same(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = splitFields(data, size, 3);
  const std::string& server = fields[0];
  const std::string& current = fields[1];
  const std::string& target = fields[2];
  RedirectJudgement judgement = judgeRedirect(server.c_str(), current.c_str(), target.c_str());
  if (judgement.verdict != RedirectVerdict::kFollow) return 0;
  FUZZ_CHECK(judgement.target != nullptr);

  CurlUrl serverUrl = parse(server);
  FUZZ_CHECK(serverUrl != nullptr);
  Origin from = originOf(serverUrl);
  Origin to = originOf(judgement.target);
  FUZZ_CHECK(!to.host.empty());
  FUZZ_CHECK(same(to.host, from.host) && to.zone == from.zone);
  bool sameOrigin = same(to.scheme, from.scheme) && to.port == from.port;
  bool upgrade = same(from.scheme, "http") && same(to.scheme, "https");
  FUZZ_CHECK(sameOrigin || upgrade);
  FUZZ_CHECK(
      !(same(urlPart(parse(current), CURLUPART_SCHEME), "https") && same(to.scheme, "http")));

  std::string readBack = urlText(judgement.target);
  Origin again = originOf(parse(readBack));
  FUZZ_CHECK(again.scheme == to.scheme && again.host == to.host && again.zone == to.zone &&
             again.port == to.port);
  FUZZ_CHECK(judgeRedirect(server.c_str(), current.c_str(), readBack.c_str()).verdict ==
             RedirectVerdict::kFollow);
  return 0;
}
