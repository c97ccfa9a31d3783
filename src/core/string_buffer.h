// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// A growable byte string.
//
// Invariants, which every member function keeps:
//  - `data` null implies `size` 0; nothing has ever been appended.
//  - `data` not null implies it is a heap block of exactly `size` + 1 bytes
//    whose last byte is NUL, so `data` can always be handed on as a C
//    string.  There is no capacity and no slack.
//  - `size` counts content bytes, NUL not included.  Appending zero bytes
//    to a fresh buffer leaves a one-byte block with `size` 0: tell "has
//    content" by `size`, and "has a block" by `data`.
//
// Read `data` and `size` freely; change them only through the member
// functions.  Content may hold NUL bytes.  The buffer is never copied.
class StringBuffer {
 public:
  StringBuffer() = default;  // empty: null data, size 0; allocates nothing
  ~StringBuffer();
  StringBuffer(const StringBuffer&) = delete;
  StringBuffer& operator=(const StringBuffer&) = delete;

  // Appends exactly `textLen` bytes.  `text` must not point into `data`.
  void append(const void* text, size_t textLen);
  // Appends the bytes of a NUL-terminated string, NUL not included.
  void appendString(const char* zeroTerminatedText);

  char* data = nullptr;
  size_t size = 0;
};
