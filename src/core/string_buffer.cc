// SPDX-License-Identifier: MIT
#include "core/string_buffer.h"

#include <cstdlib>
#include <cstring>

#include "core/memory.h"

StringBuffer::~StringBuffer() { free(data); }

void StringBuffer::append(const void* text, size_t textLen) {
  // One realloc to exactly the new size (no slack, as the header says)
  // and one copy of the appended bytes.  Whether the content already held
  // moves is the allocator's choice: one that extends the block in place
  // (as glibc can, into free space after it or by remapping a large
  // mapped block) keeps n appends linear; one that moves it each time
  // copies it each time, and n appends cost quadratic time.
  data = static_cast<char*>(safeRealloc(data, size + textLen + 1));
  if (textLen > 0) memcpy(data + size, text, textLen);
  size += textLen;
  data[size] = '\0';
}

void StringBuffer::appendString(const char* zeroTerminatedText) {
  append(zeroTerminatedText, strlen(zeroTerminatedText));
}
