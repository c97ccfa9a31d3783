// SPDX-License-Identifier: MIT
#include "digest/cpus.h"

#include <gtest/gtest.h>
#if QUORVEX_HAVE_SCHED_GETAFFINITY && QUORVEX_HAVE_PTHREAD_SETAFFINITY_NP
#include <pthread.h>
#include <sched.h>
#endif

#include <thread>
#include <vector>

namespace {

#if QUORVEX_HAVE_SCHED_GETAFFINITY && QUORVEX_HAVE_PTHREAD_SETAFFINITY_NP
// The CPUs the calling thread, and only it, may run on.
std::vector<int> threadCpus() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}
#endif

// A worker kept to one CPU is kept there alone: the other threads keep the
// CPUs they had, and the worker gets them all back.  Where no call keeps
// one thread to a CPU, none is offered.
TEST(CpusTest, AWorkerIsPinnedAloneAndUnpinnedAgain) {
  Cpus cpus = readCpus();
  EXPECT_GE(cpus.usable, 1u);
#if QUORVEX_HAVE_SCHED_GETAFFINITY && QUORVEX_HAVE_PTHREAD_SETAFFINITY_NP
  ASSERT_FALSE(cpus.allowed.empty());
  EXPECT_EQ(cpus.allowed, threadCpus());
  int last = cpus.allowed.back();
  std::vector<int> pinned, unpinned;
  std::thread worker([&] {
    runOnlyOn(last);
    pinned = threadCpus();
    runOnAnyOf(cpus.allowed);
    unpinned = threadCpus();
  });
  worker.join();
  EXPECT_EQ(std::vector<int>{last}, pinned);
  EXPECT_EQ(cpus.allowed, unpinned);
  EXPECT_EQ(cpus.allowed, threadCpus()) << "pinning a worker moved another thread";
#else
  EXPECT_TRUE(cpus.allowed.empty()) << "CPUs offered to pin to, with no call that pins one thread";
#endif
}

}  // namespace
