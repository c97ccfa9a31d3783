// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include "exchange/secret_mask.h"

// libcurl's verbose trace on standard error, as libcurl itself writes it
// ("* " info, "> " sent headers, "< " received headers), every piece of
// text passed through the secret mask first, whatever the HTTP version,
// and shown with its control bytes escaped (core/control_bytes.h): a
// server's headers never reach the terminal raw.

// Turns the trace on; `mask` must outlive every transfer.
void enableMaskedTrace(CURL* curl, const SecretMask* mask);
