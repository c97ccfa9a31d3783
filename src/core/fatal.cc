// SPDX-License-Identifier: MIT
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>

void fatal(const char* optMessage) {
  if (optMessage != nullptr) fputs(optMessage, stderr);
  exit(1);
}

void fatalOutOfMemory() { fatal("Out of memory.\n"); }
