// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <vector>

#include "core/body_values.h"
#include "core/heap_string.h"
#include "core/string_buffer.h"

// The form-encoded registration body: a form's fields (BodyFields) in its
// order, then the digest list as `hashes`, always last.  Every value is
// URL-escaped (the digest list item by item, its commas kept, so no item
// can add or change a form field); a field whose input is null is left
// out, and an input no field of the form sends is not sent.  Built in one
// block of exactly its length: a list of many digests is scanned once and
// copied once.

// One field of the body: its name, and the input it sends
// (core/body_values.h), or with kFixed its own text.
struct BodyField {
  const char* name;
  BodyValue value;
  const char* fixed = nullptr;  // kFixed: the value, already escaped
};
// A form's fields before the digest list, in the order they are sent.
using BodyFields = std::vector<BodyField>;

HeapString buildRegistrationBody(CURL* curl, const BodyFields& fields, const BodyInputs& inputs,
                                 const StringBuffer& hexHashes);
