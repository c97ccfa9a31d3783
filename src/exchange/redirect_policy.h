// SPDX-License-Identifier: MIT
#pragma once

#include "exchange/curl_resources.h"
#include "exchange/secret_mask.h"

// The X-ApiKey header goes with every request of a redirect chain, so the
// chain may only stay with the host the caller named (any port), and may
// not fall back from https to http.  A target is judged as the URL object
// that the next request will use, never as a second reading of its text:
// one that is not an absolute URL with a scheme (libcurl would guess one)
// counts as another host.  Targets of schemes other than http and https
// are left to libcurl's protocol restriction, which refuses them.
enum class RedirectVerdict { kFollow, kOtherHost, kHttpsToHttp };

struct RedirectJudgement {
  RedirectVerdict verdict;
  CurlUrl target;  // the parsed target; null when it could not be parsed
};

// `originUrl` is the first URL of the chain, `currentUrl` the one that
// answered with the redirect, `target` the redirect target as libcurl
// reported it (relative targets already resolved).
RedirectJudgement judgeRedirect(const char* originUrl, const char* currentUrl, const char* target);

// The URL object to hand to libcurl for the next request; ends the run
// with the refusal message, which shows the target through `mask`, unless
// the redirect may be followed.
CurlUrl checkRedirect(const char* originUrl, const char* currentUrl, const char* target,
                      const SecretMask& mask);
