// SPDX-License-Identifier: MIT
#pragma once

#include <cstdarg>

// The printf-style formatted text in a heap block of exactly its length
// plus one, from safeMalloc.  The caller frees it (a HeapString owns it).
char* dynPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for an argument list, which is left as it was given.
char* vdynPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
