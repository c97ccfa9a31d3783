// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <memory>

// Owns a block from safeMalloc or dynPrintf and frees it on scope exit.
struct FreeDeleter {
  void operator()(void* block) const { free(block); }
};
using HeapString = std::unique_ptr<char, FreeDeleter>;
