// SPDX-License-Identifier: MIT
#include "digest/cpus.h"

#if QUORVEX_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif
#if QUORVEX_HAVE_PTHREAD_SETAFFINITY_NP
#include <pthread.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <thread>

// Prefers the affinity mask, which counts just the CPUs this thread may run on; the online count
// is the fallback, and leaves `allowed` empty.
Cpus readCpus() {
  Cpus cpus;
#if QUORVEX_HAVE_SCHED_GETAFFINITY
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    // A mask of CPUs 2, 3 and 6 gives usable 3 and allowed {2, 3, 6}.
    cpus.usable = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#if QUORVEX_HAVE_PTHREAD_SETAFFINITY_NP
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.allowed.push_back(cpu);
#endif
    return cpus;
  }
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf may return -1 and hardware_concurrency 0; usable must still be at least 1, since
  // checkOnHolders divides by a thread count capped by it.
  cpus.usable = online > 0 ? static_cast<unsigned>(online)
                           : std::max(1u, std::thread::hardware_concurrency());
  return cpus;
}

// Only the calling thread's CPUs: sched_setaffinity would set the whole
// process's on Cygwin, each worker's pin undoing the last one's.
void runOnlyOn(int cpu) {
#if QUORVEX_HAVE_SCHED_GETAFFINITY && QUORVEX_HAVE_PTHREAD_SETAFFINITY_NP
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
#else
  (void)cpu;
#endif
}

void runOnAnyOf(const std::vector<int>& cpus) {
#if QUORVEX_HAVE_SCHED_GETAFFINITY && QUORVEX_HAVE_PTHREAD_SETAFFINITY_NP
  // Empty means the mask was not recorded, so the thread keeps the CPUs it has.
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
#else
  (void)cpus;
#endif
}
