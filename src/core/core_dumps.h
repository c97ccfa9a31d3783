// SPDX-License-Identifier: MIT
#pragma once

// A run holds secrets in memory from its first instruction (the argument
// vector, proxy variables) and reads more (@FILE): a core dump would keep
// them on disk for anyone who can read it.  Main thread, first thing.

// From here on the process writes no core file, whatever signal ends it
// (its core size limit is 0, hard and soft), and, where the system
// offers it, is not dumpable either: no core handler gets its memory and
// no process of the same user may attach to it or read its memory.
void forbidCoreDumps();
