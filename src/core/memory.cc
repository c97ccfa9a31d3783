// SPDX-License-Identifier: MIT
#include "core/memory.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "core/fatal.h"

// Wraps the C allocators so that a null result or an error code ends in fatalOutOfMemory rather
// than reaching the caller.
void* safeMalloc(size_t size) {
  void* block = malloc(size);
  if (block == nullptr) fatalOutOfMemory();
  return block;
}

void* safeRealloc(void* block, size_t size) {
  void* grown = realloc(block, size);
  if (grown == nullptr) fatalOutOfMemory();
  return grown;
}

void* safePageAlignedMalloc(size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 on failure; 4096 is a power of two, as posix_memalign requires.
  size_t alignment = page > 0 ? static_cast<size_t>(page) : 4096;
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size) != 0) fatalOutOfMemory();
  return block;
}

void installOutOfMemoryHandler() { std::set_new_handler(fatalOutOfMemory); }
