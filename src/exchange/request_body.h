// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include "core/heap_string.h"
#include "core/string_buffer.h"

// The form-encoded registration body.  Every value is URL-escaped (the
// digest list item by item, its commas kept, so no item can add or change
// a form field) and the list comes last;
// `optCallback` and `optLookupInfos` may be null (field left out), and the
// legacy form has no lookup identifiers.  Built in one block of exactly
// its length: a list of many digests is scanned once and copied once.
HeapString buildRegistrationBody(CURL* curl, const char* docName, const char* optCallback,
                                 const char* optLookupInfos, const StringBuffer& hexHashes);
