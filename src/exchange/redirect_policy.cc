// SPDX-License-Identifier: MIT
#include "exchange/redirect_policy.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "core/fatal.h"

namespace {

// Absolute URLs only: no scheme is guessed and none is assumed.
CurlUrl parseUrl(const char* text) {
  CurlUrl url(curl_url());
  if (!url) fatalOutOfMemory();
  if (curl_url_set(url.get(), CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  return url;
}

std::string getPart(const CurlUrl& url, CURLUPart part) {
  char* text = nullptr;
  if (!url || curl_url_get(url.get(), part, &text, 0) != CURLUE_OK) return "";
  CurlString owned(text);
  return owned.get();
}

bool isScheme(const std::string& scheme, const char* name) {
  return strcasecmp(scheme.c_str(), name) == 0;
}

RedirectVerdict judge(const CurlUrl& origin, const CurlUrl& current, const CurlUrl& to) {
  if (!to) return RedirectVerdict::kOtherHost;
  std::string scheme = getPart(to, CURLUPART_SCHEME);
  if (!isScheme(scheme, "http") && !isScheme(scheme, "https")) return RedirectVerdict::kFollow;
  std::string host = getPart(to, CURLUPART_HOST);
  if (host.empty() || strcasecmp(getPart(origin, CURLUPART_HOST).c_str(), host.c_str()) != 0)
    return RedirectVerdict::kOtherHost;
  if (isScheme(getPart(current, CURLUPART_SCHEME), "https") && isScheme(scheme, "http"))
    return RedirectVerdict::kHttpsToHttp;
  return RedirectVerdict::kFollow;
}

}  // namespace

RedirectJudgement judgeRedirect(const char* originUrl, const char* currentUrl, const char* target) {
  CurlUrl to = parseUrl(target);
  RedirectVerdict verdict = judge(parseUrl(originUrl), parseUrl(currentUrl), to);
  return {verdict, std::move(to)};
}

CurlUrl checkRedirect(const char* originUrl, const char* currentUrl, const char* target,
                      const SecretMask& mask) {
  RedirectJudgement judgement = judgeRedirect(originUrl, currentUrl, target);
  std::string shown = maskSecrets(target, mask);
  switch (judgement.verdict) {
    case RedirectVerdict::kFollow:
      return std::move(judgement.target);
    case RedirectVerdict::kOtherHost:
      fprintf(stderr, "Redirect to another host refused: %s\n", shown.c_str());
      break;
    case RedirectVerdict::kHttpsToHttp:
      fprintf(stderr, "Redirect from HTTPS to HTTP refused: %s\n", shown.c_str());
      break;
  }
  fatal(nullptr);
}
