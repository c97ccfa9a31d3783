// SPDX-License-Identifier: MIT
#include "exchange/curl_resources.h"

#include "core/fatal.h"

CurlEasy createCurlHandle() {
  CurlEasy curl(curl_easy_init());
  // Ends the run here, so callers need no null check.
  if (!curl) fatal("Cannot initialize curl.\n");
  return curl;
}
