// SPDX-License-Identifier: MIT
#pragma once

// What every fuzz target shares: the entry point libFuzzer calls (and the
// corpus replay calls in builds without libFuzzer), a check that ends the
// process when a property fails, so that libFuzzer keeps the input, and
// the split of one input into the target's fields.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

[[noreturn]] inline void fuzzPropertyFailed(const char* property, const char* file, int line) {
  fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, property);
  abort();
}

#define FUZZ_CHECK(property) \
  ((property) ? static_cast<void>(0) : fuzzPropertyFailed(#property, __FILE__, __LINE__))

// The input cut at each NUL byte: "a\0b" is {"a", "b"}, and so is
// "a\0b\0" (a NUL at the end ends the last field, as printf '%s\0' writes
// it); "" is {""}.  A target that needs more fields than the input holds
// takes the missing ones as empty.
inline std::vector<std::string> splitFields(const uint8_t* data, size_t size, size_t atLeast) {
  if (size > 0 && data[size - 1] == '\0') --size;
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0')
      fields.emplace_back();
    else
      fields.back() += static_cast<char>(data[i]);
  }
  if (fields.size() < atLeast) fields.resize(atLeast);
  return fields;
}
