// SPDX-License-Identifier: MIT
#include "core/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <unistd.h>

void fatal(const char* optMessage) {
  if (optMessage != nullptr) fputs(optMessage, stderr);
  exit(1);
}

void* safeMalloc(size_t size) {
  void* block = malloc(size);
  if (block == nullptr) fatal("Out of memory.\n");
  return block;
}

void* safeRealloc(void* block, size_t size) {
  void* grown = realloc(block, size);
  if (grown == nullptr) fatal("Out of memory.\n");
  return grown;
}

void* safePageAlignedMalloc(size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  size_t alignment = page > 0 ? static_cast<size_t>(page) : 4096;
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size) != 0) fatal("Out of memory.\n");
  return block;
}

void installOutOfMemoryHandler() {
  std::set_new_handler([] { fatal("Out of memory.\n"); });
}

char* dynPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measureArgs;
  va_copy(measureArgs, args);
  int length = vsnprintf(nullptr, 0, format, measureArgs);
  va_end(measureArgs);
  if (length < 0) fatal("Out of memory.\n");  // only an encoding error gets here

  size_t size = static_cast<size_t>(length);
  char* text = static_cast<char*>(safeMalloc(size + 1));
  vsnprintf(text, size + 1, format, args);
  va_end(args);
  return text;
}
