// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// Owners of what libcurl hands out, each released the way libcurl asks.

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Strings from curl_easy_escape, curl_url_get and the like.
struct CurlFreeDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlFreeDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One part of `url` as libcurl gives it; empty when it has none (or `url`
// is null).
std::string urlPart(const CurlUrl& url, CURLUPart part, unsigned flags = 0);

// The one easy handle of a run; "Cannot initialize curl.\n" when libcurl
// cannot make it.
CurlEasy createCurlHandle();
