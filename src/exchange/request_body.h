// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <vector>

#include "core/heap_string.h"
#include "core/string_buffer.h"

// The form-encoded registration body: a form's fields (BodyFields) in its
// order, then the digest list as `hashes`, always last.  Every value is
// URL-escaped (the digest list item by item, its commas kept, so no item
// can add or change a form field); `optCallback` and `optLookupInfos` may
// be null (field left out), and a form without a field for one leaves it
// out in any case.  Built in one block of exactly its length: a list of
// many digests is scanned once and copied once.

// What a field of the body holds.
enum class BodyValue {
  kDocumentName,  // docName
  kFixed,         // BodyField::fixed, as it is sent
  kCallback,      // optCallback, when given
  kLookupInfos,   // optLookupInfos, when given
};
struct BodyField {
  const char* name;
  BodyValue value;
  const char* fixed = nullptr;  // kFixed: the value, already escaped
};
// A form's fields before the digest list, in the order they are sent.
using BodyFields = std::vector<BodyField>;

HeapString buildRegistrationBody(CURL* curl, const BodyFields& fields, const char* docName,
                                 const char* optCallback, const char* optLookupInfos,
                                 const StringBuffer& hexHashes);
