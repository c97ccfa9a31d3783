// SPDX-License-Identifier: MIT
#include "digest/read_ahead.h"

// Divides 4 MiB by the size, capped at 64 files: 1 MiB gives 4, larger gives 0.
size_t readAheadWindow(off_t size) {
  if (size > kReadAheadMaximumFileBytes) return 0;
  off_t files = kReadAheadBytes / (size > 0 ? size : 1);
  return files < static_cast<off_t>(kReadAheadFiles) ? static_cast<size_t>(files) : kReadAheadFiles;
}
