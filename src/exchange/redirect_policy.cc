#include "exchange/redirect_policy.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "core/fatal.h"
#include "exchange/curl_resources.h"

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::string getPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return "";
  CurlString owned(text);
  return owned.get();
}

UrlParts parseUrl(const char* text) {
  CurlUrl url(curl_url());
  if (!url) fatal("Out of memory.\n");
  if (curl_url_set(url.get(), CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  return {getPart(url.get(), CURLUPART_SCHEME), getPart(url.get(), CURLUPART_HOST)};
}

bool isWebScheme(const std::string& scheme) {
  return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}

}  // namespace

RedirectVerdict judgeRedirect(const char* originUrl, const char* currentUrl, const char* target) {
  UrlParts to = parseUrl(target);
  if (!isWebScheme(to.scheme)) return RedirectVerdict::kFollow;
  if (strcasecmp(parseUrl(originUrl).host.c_str(), to.host.c_str()) != 0)
    return RedirectVerdict::kOtherHost;
  if (strcasecmp(parseUrl(currentUrl).scheme.c_str(), "https") == 0 &&
      strcasecmp(to.scheme.c_str(), "http") == 0)
    return RedirectVerdict::kHttpsToHttp;
  return RedirectVerdict::kFollow;
}

void checkRedirect(const char* originUrl, const char* currentUrl, const char* target) {
  switch (judgeRedirect(originUrl, currentUrl, target)) {
    case RedirectVerdict::kFollow:
      return;
    case RedirectVerdict::kOtherHost:
      fprintf(stderr, "Redirect to another host refused: %s\n", target);
      break;
    case RedirectVerdict::kHttpsToHttp:
      fprintf(stderr, "Redirect from HTTPS to HTTP refused: %s\n", target);
      break;
  }
  fatal(nullptr);
}
