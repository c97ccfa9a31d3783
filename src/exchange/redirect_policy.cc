// SPDX-License-Identifier: MIT
#include "exchange/redirect_policy.h"

#include <strings.h>

#include <string>
#include <utility>

#include "core/control_bytes.h"
#include "core/fatal.h"
#include "core/output.h"

namespace {

// The flags libcurl itself reads a redirect target with, and any scheme.
constexpr unsigned kTargetFlags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;

// `text` read on top of what `url` holds: a relative reference is resolved
// against it.  False when it cannot be read.
bool readInto(CURLU* url, const char* text) {
  return curl_url_set(url, CURLUPART_URL, text, kTargetFlags) == CURLUE_OK;
}

// A copy of `url` to read a target on top of.  libcurl's own duplicate
// leaves the IPv6 zone out in some versions: it is set again, so that a
// relative target keeps it.  Should that fail, the zone is missing and the
// target is refused as another host, never followed elsewhere.
CurlUrl copyOf(const CurlUrl& url) {
  CurlUrl copy(url ? curl_url_dup(url.get()) : curl_url());
  if (!copy) fatalOutOfMemory();
  std::string zone = urlPart(url, CURLUPART_ZONEID);
  if (!zone.empty()) curl_url_set(copy.get(), CURLUPART_ZONEID, zone.c_str(), 0);
  return copy;
}

// libcurl reads a URL object through its whole text before a request,
// and some versions rewrite the object's host in doing so (a "%" in it is
// encoded again at each reading), so that the host judged would not be
// the one requested.  True when, once read, another reading leaves the
// host as the first left it: the object is then judged as requested.
bool holdsItsHost(const CurlUrl& url) {
  urlText(url);
  std::string host = urlPart(url, CURLUPART_HOST);
  urlText(url);
  return urlPart(url, CURLUPART_HOST) == host;
}

bool same(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// An empty host matches nothing, not even another empty one. The zone is compared with its case
// kept, unlike the host name.
bool sameHost(const Origin& a, const Origin& b) {
  return !a.host.empty() && same(a.host, b.host) && a.zone == b.zone;
}

RedirectVerdict judge(const Origin& origin, const Origin& to) {
  if (!sameHost(origin, to)) return RedirectVerdict::kOtherHost;
  if (same(origin.scheme, "https") && same(to.scheme, "http")) return RedirectVerdict::kHttpsToHttp;
  if (same(to.scheme, origin.scheme) && to.port == origin.port) return RedirectVerdict::kFollow;
  if (same(origin.scheme, "http") && same(to.scheme, "https")) return RedirectVerdict::kFollow;
  return RedirectVerdict::kOtherHost;
}

// Null means the redirect may be followed; checkRedirect relies on that.
const char* refusalMessage(RedirectVerdict verdict) {
  switch (verdict) {
    case RedirectVerdict::kFollow:
      return nullptr;
    case RedirectVerdict::kOtherHost:
      return "Redirect to another host refused";
    case RedirectVerdict::kHttpsToHttp:
      return "Redirect from HTTPS to HTTP refused";
    case RedirectVerdict::kUnreadable:
      return "Redirect to an unreadable URL refused";
  }
  return "Redirect to another host refused";
}

}  // namespace

CurlUrl readServerUrl(const char* serverUrl) {
  CurlUrl url(curl_url());
  if (!url) fatalOutOfMemory();
  if (curl_url_set(url.get(), CURLUPART_URL, serverUrl,
                   CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  if (!holdsItsHost(url)) return nullptr;
  return url;
}

Origin originOf(const CurlUrl& url) {
  return {urlPart(url, CURLUPART_SCHEME), urlPart(url, CURLUPART_HOST),
          urlPart(url, CURLUPART_ZONEID), urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

std::string urlText(const CurlUrl& url) { return urlPart(url, CURLUPART_URL); }

RedirectJudgement judgeRedirect(const Origin& origin, const CurlUrl& current,
                                const char* location) {
  CurlUrl to = copyOf(current);
  if (!readInto(to.get(), location) || !holdsItsHost(to))
    return {RedirectVerdict::kUnreadable, nullptr, origin};
  Origin reached = originOf(to);
  RedirectVerdict verdict = judge(origin, reached);
  // Followed on the origin, or upgraded to the one reached.
  return {verdict, std::move(to), verdict == RedirectVerdict::kFollow ? reached : origin};
}

CurlUrl checkRedirect(Origin* origin, const CurlUrl& current, const char* location,
                      const SecretMask& mask) {
  RedirectJudgement judgement = judgeRedirect(*origin, current, location);
  const char* refusal = refusalMessage(judgement.verdict);
  if (refusal == nullptr) {
    *origin = std::move(judgement.origin);
    return std::move(judgement.target);
  }
  std::string shown = escapeControlBytes(
      maskSecrets(judgement.target ? urlText(judgement.target) : location, mask));
  printError("%s: %s\n", refusal, shown.c_str());
  fatal(nullptr);
}
