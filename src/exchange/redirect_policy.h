// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "exchange/curl_resources.h"
#include "exchange/secret_mask.h"

// The X-ApiKey header goes with every request of a redirect chain, so the
// chain keeps to one origin: the same scheme, host (an IPv6 zone included)
// and port, the scheme's default port when none is written.  The origin is
// state the chain carries from hop to hop: it starts as the server URL's;
// the one change allowed is the upgrade from http to https on the same
// host (any port), which keeps the credential and gains TLS, and makes
// (https, host, the port reached) the origin for every later hop.  From
// https no target may go back to http.  So a chain is never more
// permissive than the same chain started at its current origin.
//
// A target is the Location value as the server sent it, read on top of
// the URL that answered (so a relative one is resolved, the zone and all),
// as libcurl reads one it follows itself: with spaces and bytes from 0x80
// up percent-encoded, and with any scheme, so that a target of another
// scheme counts as another origin.  The judged object is the one handed
// to libcurl for the next request, never a second reading of its text.  A
// target that cannot be read as a URL at all is refused, and so is one
// whose host libcurl would rewrite as it reads the URL for the request.
enum class RedirectVerdict { kFollow, kOtherHost, kHttpsToHttp, kUnreadable };

struct Origin {
  std::string scheme;
  std::string host;
  std::string zone;
  std::string port;
};

// The origin of `url`.
Origin originOf(const CurlUrl& url);

struct RedirectJudgement {
  RedirectVerdict verdict;
  CurlUrl target;  // the target as read; null when it could not be read
  Origin origin;   // the chain's origin for the hops after this one
};

// The server URL as every request of the chain is judged against: with
// https when it names no scheme (libcurl would guess plain http), any
// other scheme kept for the transfer's protocol restriction to refuse;
// null when it cannot be read, names no host, or names one that libcurl
// would rewrite as it reads the URL for a request.
CurlUrl readServerUrl(const char* serverUrl);

// `origin` is the chain's origin so far, `current` the URL that answered
// with the redirect, `location` its Location value as sent.
RedirectJudgement judgeRedirect(const Origin& origin, const CurlUrl& current, const char* location);

// The URL object to hand to libcurl for the next request, `*origin` moved
// on with the chain; unless the redirect may be followed, ends the run
// with the refusal message, which shows the target through `mask` with its
// control bytes escaped.
CurlUrl checkRedirect(Origin* origin, const CurlUrl& current, const char* location,
                      const SecretMask& mask);

// The whole URL of `url`, as libcurl will request it.
std::string urlText(const CurlUrl& url);
