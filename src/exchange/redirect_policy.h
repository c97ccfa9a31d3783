#pragma once

// The X-ApiKey header goes with every request of a redirect chain, so the
// chain may only stay with the host the caller named (any port), and may
// not fall back from https to http.  Targets of other schemes are left to
// libcurl's protocol restriction, which refuses them.
enum class RedirectVerdict { kFollow, kOtherHost, kHttpsToHttp };

// `originUrl` is the first URL of the chain, `currentUrl` the one that
// answered with the redirect, `target` the absolute redirect target.
RedirectVerdict judgeRedirect(const char* originUrl, const char* currentUrl, const char* target);

// Ends the run with the refusal message unless the redirect may be followed.
void checkRedirect(const char* originUrl, const char* currentUrl, const char* target);
