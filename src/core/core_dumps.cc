// SPDX-License-Identifier: MIT
#include "core/core_dumps.h"

#include <sys/resource.h>

#if QUORVEX_HAVE_PR_SET_DUMPABLE
#include <sys/prctl.h>
#endif

void forbidCoreDumps() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
#if QUORVEX_HAVE_PR_SET_DUMPABLE
  // Also what a core handler in a pipe (core_pattern "|...") would get,
  // which the limit does not stop.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}
