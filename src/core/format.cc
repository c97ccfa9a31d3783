// SPDX-License-Identifier: MIT
#include "core/format.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "core/fatal.h"
#include "core/memory.h"

namespace {

// A block for `length` bytes of text and its NUL.
char* blockFor(int length) {
  if (length < 0) fatalOutOfMemory();  // only an encoding error gets here
  return static_cast<char*>(safeMalloc(static_cast<size_t>(length) + 1));
}

}  // namespace

char* vdynPrintf(const char* format, va_list args) {
  va_list measureArgs;
  va_copy(measureArgs, args);
  int length = vsnprintf(nullptr, 0, format, measureArgs);
  va_end(measureArgs);
  char* text = blockFor(length);
  va_list formatArgs;
  va_copy(formatArgs, args);
  vsnprintf(text, static_cast<size_t>(length) + 1, format, formatArgs);
  va_end(formatArgs);
  return text;
}

// Formats on its own rather than through vdynPrintf: the static analyzer
// loses track of an argument list handed on.
char* dynPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measureArgs;
  va_copy(measureArgs, args);
  int length = vsnprintf(nullptr, 0, format, measureArgs);
  va_end(measureArgs);
  char* text = blockFor(length);
  vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
  va_end(args);
  return text;
}
