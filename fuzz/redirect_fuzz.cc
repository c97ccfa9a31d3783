// SPDX-License-Identifier: MIT
// The redirect judgement: the input, cut at NUL bytes, is the first URL
// of a chain, the URL that answered with the redirect and its target.  A
// target that is followed must keep the first URL's origin (scheme, host
// with its zone, port) or be the upgrade from http to https on its host,
// and may not go from https to http; and the URL object handed on must
// read back as text that parses to the same scheme, host and port and is
// judged the same, so that what was checked is what is fetched.

#include <strings.h>

#include <string>
#include <vector>

#include "exchange/curl_resources.h"
#include "exchange/redirect_policy.h"
#include "fuzz_support.h"

namespace {

CurlUrl parse(const std::string& text) {
  CurlUrl url(curl_url());
  FUZZ_CHECK(url != nullptr);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  return url;
}

std::string part(const CurlUrl& url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (!url || curl_url_get(url.get(), which, &text, flags) != CURLUE_OK) return "";
  CurlString owned(text);
  return owned.get();
}

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = splitFields(data, size, 3);
  const std::string& origin = fields[0];
  const std::string& current = fields[1];
  const std::string& target = fields[2];
  RedirectJudgement judgement = judgeRedirect(origin.c_str(), current.c_str(), target.c_str());
  if (judgement.verdict != RedirectVerdict::kFollow) return 0;
  FUZZ_CHECK(judgement.target != nullptr);

  CurlUrl from = parse(origin);
  FUZZ_CHECK(from != nullptr);
  std::string scheme = part(judgement.target, CURLUPART_SCHEME);
  std::string host = part(judgement.target, CURLUPART_HOST);
  std::string port = part(judgement.target, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  FUZZ_CHECK(!host.empty());
  FUZZ_CHECK(same(host, part(from, CURLUPART_HOST).c_str()));
  FUZZ_CHECK(part(judgement.target, CURLUPART_ZONEID) == part(from, CURLUPART_ZONEID));
  std::string fromScheme = part(from, CURLUPART_SCHEME);
  bool sameOrigin =
      same(scheme, fromScheme.c_str()) && port == part(from, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  bool upgrade = same(fromScheme, "http") && same(scheme, "https");
  FUZZ_CHECK(sameOrigin || upgrade);
  FUZZ_CHECK(same(scheme, "http") || same(scheme, "https"));
  FUZZ_CHECK(!(same(part(parse(current), CURLUPART_SCHEME), "https") && same(scheme, "http")));

  std::string readBack = part(judgement.target, CURLUPART_URL);
  CurlUrl again = parse(readBack);
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(part(again, CURLUPART_SCHEME) == scheme);
  FUZZ_CHECK(part(again, CURLUPART_HOST) == host);
  FUZZ_CHECK(part(again, CURLUPART_PORT, CURLU_DEFAULT_PORT) == port);
  FUZZ_CHECK(judgeRedirect(origin.c_str(), current.c_str(), readBack.c_str()).verdict ==
             RedirectVerdict::kFollow);
  return 0;
}
