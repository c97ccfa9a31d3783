// SPDX-License-Identifier: MIT
#include "core/string_buffer.h"

#include <cstdlib>
#include <cstring>

#include "core/memory.h"

StringBuffer::~StringBuffer() { free(data); }

void StringBuffer::append(const void* text, size_t textLen) {
  // Growing the block in place lets the allocator extend it without
  // copying, so n appends cost linear time rather than quadratic.
  data = static_cast<char*>(safeRealloc(data, size + textLen + 1));
  if (textLen > 0) memcpy(data + size, text, textLen);
  size += textLen;
  data[size] = '\0';
}

void StringBuffer::appendString(const char* zeroTerminatedText) {
  append(zeroTerminatedText, strlen(zeroTerminatedText));
}
