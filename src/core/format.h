// SPDX-License-Identifier: MIT
#pragma once

// The printf-style formatted text in a heap block of exactly its length
// plus one, from safeMalloc.  The caller frees it (a HeapString owns it).
char* dynPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
