// SPDX-License-Identifier: MIT
#include "exchange/redirect_policy.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "core/control_bytes.h"
#include "core/fatal.h"

namespace {

// The flags libcurl itself reads a redirect target with, and any scheme.
constexpr unsigned kTargetFlags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;

// An empty URL object to read into, never null: running out of memory ends the run.
CurlUrl newUrl() {
  CurlUrl url(curl_url());
  if (!url) fatalOutOfMemory();
  return url;
}

// `text` read on top of what `url` holds: a relative reference is resolved
// against it.  False when it cannot be read.
bool readInto(CURLU* url, const char* text) {
  return curl_url_set(url, CURLUPART_URL, text, kTargetFlags) == CURLUE_OK;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string zone;
  std::string port;
};

Origin originOf(const CurlUrl& url) {
  return {urlPart(url, CURLUPART_SCHEME), urlPart(url, CURLUPART_HOST),
          urlPart(url, CURLUPART_ZONEID), urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool same(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// An empty host matches nothing, not even another empty one. The zone is compared with its case
// kept, unlike the host name.
bool sameHost(const Origin& a, const Origin& b) {
  return !a.host.empty() && same(a.host, b.host) && a.zone == b.zone;
}

RedirectVerdict judge(const Origin& server, const std::string& currentScheme, const Origin& to) {
  if (!sameHost(server, to)) return RedirectVerdict::kOtherHost;
  if (same(currentScheme, "https") && same(to.scheme, "http")) return RedirectVerdict::kHttpsToHttp;
  if (same(to.scheme, server.scheme) && to.port == server.port) return RedirectVerdict::kFollow;
  // Ports are not compared here. As `server` stays the first URL, a chain that began with http may
  // also move from one https port to another.
  if (same(server.scheme, "http") && same(to.scheme, "https")) return RedirectVerdict::kFollow;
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
  CurlUrl url = newUrl();
  if (curl_url_set(url.get(), CURLUPART_URL, serverUrl,
                   CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  return url;
}

std::string urlPart(const CurlUrl& url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (!url || curl_url_get(url.get(), part, &text, flags) != CURLUE_OK) return "";
  // The text is libcurl's allocation; the owner frees it once the copy is made.
  CurlString owned(text);
  return owned.get();
}

std::string urlText(const CurlUrl& url) { return urlPart(url, CURLUPART_URL); }

RedirectJudgement judgeRedirect(const char* serverUrl, const char* currentUrl, const char* target) {
  CurlUrl server = newUrl();
  CurlUrl to = newUrl();
  if (!readInto(server.get(), serverUrl)) return {RedirectVerdict::kOtherHost, nullptr};
  // A current URL that cannot be read leaves nothing to resolve against.
  if (!readInto(to.get(), currentUrl)) to = newUrl();
  // Taken now because reading the target replaces the scheme in `to`. It is empty when the current
  // URL was unreadable, and then the downgrade test cannot match.
  std::string currentScheme = urlPart(to, CURLUPART_SCHEME);
  if (!readInto(to.get(), target)) return {RedirectVerdict::kUnreadable, nullptr};
  // Braced initializers run left to right, so `to` is judged before it is moved from.
  return {judge(originOf(server), currentScheme, originOf(to)), std::move(to)};
}

CurlUrl checkRedirect(const char* serverUrl, const char* currentUrl, const char* target,
                      const SecretMask& mask) {
  RedirectJudgement judgement = judgeRedirect(serverUrl, currentUrl, target);
  const char* refusal = refusalMessage(judgement.verdict);
  if (refusal == nullptr) return std::move(judgement.target);
  // Without a judged URL object, the target is shown as it was received.
  std::string shown =
      escapeControlBytes(maskSecrets(judgement.target ? urlText(judgement.target) : target, mask));
  fprintf(stderr, "%s: %s\n", refusal, shown.c_str());
  fatal(nullptr);
}
