// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>

// The values a registration body carries beside its fixed fields and the
// digest list, by what each one is: the command line fills them
// (cli/command_line.h, from each form's option table), the body builder
// reads them (exchange/request_body.h, in each form's field order).  One
// value, one slot: nothing repacks them on the way.

enum class BodyValue {
  kDocumentName,  // the invocation name
  kCallback,      // --callback
  kLookupInfos,   // --lookupInfos
  kFixed,         // a field's own text (request_body.h): not an input
};

// The body's inputs, one slot per value below kFixed; null where a value
// was not given.  The strings are not owned.
class BodyInputs {
 public:
  const char*& operator[](BodyValue value) { return slots_.at(static_cast<size_t>(value)); }
  const char* operator[](BodyValue value) const { return slots_.at(static_cast<size_t>(value)); }

 private:
  std::array<const char*, static_cast<size_t>(BodyValue::kFixed)> slots_{};
};
