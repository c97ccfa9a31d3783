// SPDX-License-Identifier: MIT
// The redirect judgement along a chain: the input, cut at NUL bytes, is
// the server URL of a chain, then the Location values it is answered with,
// one a hop, followed while they are followed.  A target that is followed
// must keep the origin the chain has reached (scheme, host with its IPv6
// zone, port, the scheme's default when none is written), but for an
// upgrade from http to https on the same host, which makes the https
// origin reached the chain's; none may go from https to http.  A chain is
// never more permissive than the same chain started at its current URL.
// And the URL object handed on must read back as text that parses to the
// same origin and is judged the same again, so that what was checked is
// what is fetched.

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "exchange/curl_resources.h"
#include "exchange/redirect_policy.h"
#include "fuzz_support.h"

namespace {

CurlUrl parse(const std::string& text, unsigned flags) {
  CurlUrl url(curl_url());
  FUZZ_CHECK(url != nullptr);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return nullptr;
  return url;
}

// Read as libcurl reads a target it follows.
CurlUrl parseTarget(const std::string& text) {
  return parse(text, CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
}

struct Place {
  std::string scheme, host, zone, port;
};

Place placeOf(const CurlUrl& url) {
  return {urlPart(url, CURLUPART_SCHEME), urlPart(url, CURLUPART_HOST),
          urlPart(url, CURLUPART_ZONEID), urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool same(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool samePlace(const Place& a, const Place& b) {
  return same(a.scheme, b.scheme) && same(a.host, b.host) && a.zone == b.zone && a.port == b.port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = splitFields(data, size, 2);
  CurlUrl current = readServerUrl(fields[0].c_str());
  if (!current) return 0;
  Origin origin = originOf(current);
  Place reached = placeOf(current);
  for (size_t hop = 1; hop < fields.size(); ++hop) {
    const char* location = fields[hop].c_str();
    RedirectJudgement judgement = judgeRedirect(origin, current, location);
    // Started afresh at the URL that answered, the chain judges alike.
    Origin fresh = originOf(current);
    FUZZ_CHECK(judgeRedirect(fresh, current, location).verdict == judgement.verdict);
    if (judgement.verdict != RedirectVerdict::kFollow) return 0;
    FUZZ_CHECK(judgement.target != nullptr);

    Place to = placeOf(judgement.target);
    FUZZ_CHECK(!to.host.empty());
    FUZZ_CHECK(same(to.host, reached.host) && to.zone == reached.zone);
    bool upgrade = same(reached.scheme, "http") && same(to.scheme, "https");
    FUZZ_CHECK(samePlace(to, reached) || upgrade);
    FUZZ_CHECK(!(same(reached.scheme, "https") && same(to.scheme, "http")));

    std::string readBack = urlText(judgement.target);
    FUZZ_CHECK(samePlace(placeOf(parseTarget(readBack)), to));
    FUZZ_CHECK(judgeRedirect(origin, current, readBack.c_str()).verdict ==
               RedirectVerdict::kFollow);

    // The origin from here on is the one reached.
    FUZZ_CHECK(same(judgement.origin.scheme, to.scheme) && same(judgement.origin.host, to.host) &&
               judgement.origin.zone == to.zone && judgement.origin.port == to.port);
    origin = judgement.origin;
    reached = to;
    current = std::move(judgement.target);
  }
  return 0;
}
