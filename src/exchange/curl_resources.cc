// SPDX-License-Identifier: MIT
#include "exchange/curl_resources.h"

#include "core/fatal.h"

CurlEasy createCurlHandle() {
  CurlEasy curl(curl_easy_init());
  if (!curl) fatal("Cannot initialize curl.\n");
  return curl;
}

std::string urlPart(const CurlUrl& url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (!url || curl_url_get(url.get(), part, &text, flags) != CURLUE_OK) return "";
  // curl_url_get allocates the text for its caller; this owner releases it with curl_free, after
  // the return below has copied it.
  CurlString owned(text);
  return owned.get();
}
