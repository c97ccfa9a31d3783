// SPDX-License-Identifier: MIT
#pragma once

#include "exchange/curl_resources.h"
#include "exchange/secret_mask.h"

// The X-ApiKey header goes with every request of a redirect chain, so the
// chain stays within the origin of the server URL: the same scheme, host
// (an IPv6 zone included) and port, the scheme's default port when none
// is written.  The one way out is the upgrade from http to https on the
// same host (any port), which keeps the credential and gains TLS; from
// https no target may go back to http.
//
// A target is read as libcurl reads one it follows itself: against the
// URL that answered (so a relative one is resolved), with spaces and
// bytes from 0x80 up percent-encoded, and with any scheme, so that a
// target of another scheme counts as another origin.  The judged object
// is the one handed to libcurl for the next request, never a second
// reading of its text.  A target that cannot be read as a URL at all is
// refused.
enum class RedirectVerdict { kFollow, kOtherHost, kHttpsToHttp, kUnreadable };

struct RedirectJudgement {
  RedirectVerdict verdict;
  CurlUrl target;  // the target as read; null when it could not be read
};

// The server URL as every request of the chain is judged against: with
// https when it names no scheme (libcurl would guess plain http), any
// other scheme kept for the transfer's protocol restriction to refuse;
// null when it cannot be read or names no host.
CurlUrl readServerUrl(const char* serverUrl);

// `serverUrl` is the first URL of the chain, `currentUrl` the one that
// answered with the redirect, `target` the redirect target as libcurl
// reported it (relative targets resolved where libcurl could).
RedirectJudgement judgeRedirect(const char* serverUrl, const char* currentUrl, const char* target);

// The URL object to hand to libcurl for the next request; unless the
// redirect may be followed, ends the run with the refusal message, which
// shows the target through `mask` with its control bytes escaped.
CurlUrl checkRedirect(const char* serverUrl, const char* currentUrl, const char* target,
                      const SecretMask& mask);

// One part of `url` as libcurl gives it; empty when it has none.
std::string urlPart(const CurlUrl& url, CURLUPart part, unsigned flags = 0);

// The whole URL of `url`, as libcurl will request it.
std::string urlText(const CurlUrl& url);
