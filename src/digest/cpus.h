// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

// The CPUs this process may run on (taskset, cgroups' cpusets), read from
// the kernel once per call of readCpus.  Any thread may call either
// function.
struct Cpus {
  // How many threads can run at once: at least 1.
  unsigned usable = 1;
  // The allowed CPUs' numbers in order; empty where they cannot be known or
  // a thread cannot be kept to one (only a call for the whole process, as
  // on Cygwin, or none).
  std::vector<int> allowed;
};
Cpus readCpus();

// Keeps the calling thread to `cpu`, one of Cpus::allowed.  A hint: where
// that cannot be done the thread runs anywhere.
void runOnlyOn(int cpu);
// Lets the calling thread run on any of `cpus` (Cpus::allowed) again; a
// hint as well, and nothing when `cpus` is empty.
void runOnAnyOf(const std::vector<int>& cpus);
