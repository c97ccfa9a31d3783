// SPDX-License-Identifier: MIT
#include "core/fatal.h"

#include <cstdlib>

#include "core/output.h"

void fatal(const char* optMessage) {
  if (optMessage != nullptr) writeError(optMessage);
  exit(1);
}

void fatalOutOfMemory() { fatal("Out of memory.\n"); }
