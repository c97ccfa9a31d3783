// SPDX-License-Identifier: MIT
#include "core/format.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "core/fatal.h"
#include "core/memory.h"

char* vdynPrintf(const char* format, va_list args) {
  va_list measureArgs;
  va_copy(measureArgs, args);
  int length = vsnprintf(nullptr, 0, format, measureArgs);
  va_end(measureArgs);
  if (length < 0) fatalOutOfMemory();  // only an encoding error gets here

  size_t size = static_cast<size_t>(length);
  char* text = static_cast<char*>(safeMalloc(size + 1));
  va_list formatArgs;
  va_copy(formatArgs, args);
  vsnprintf(text, size + 1, format, formatArgs);
  va_end(formatArgs);
  return text;
}

char* dynPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = vdynPrintf(format, args);
  va_end(args);
  return text;
}
