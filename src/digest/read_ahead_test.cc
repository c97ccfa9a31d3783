// SPDX-License-Identifier: MIT
#include "digest/read_ahead.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {

// Runs ReadAhead's decisions without any file: walk plays the worker that takes files from the
// list, and its callbacks record in a Trace which files were probed and which were advised. Tables
// then compare both lists, in order, with what each cache state, window and set of positions
// should give. A further table checks the window computed from a file's size.
struct Trace {
  std::vector<size_t> probed;
  std::vector<size_t> advised;
};

// Takes `positions` of a list of `count` files in turn, each with
// `window`; `cached(i)` is the page cache's answer for file i.
Trace walk(size_t count, const std::vector<size_t>& positions, size_t window,
           const std::function<PageCache(size_t)>& cached) {
  Trace trace;
  // One object serves the whole walk, because its step count, its last probe answer and the end of
  // its advice carry over from step to step.
  ReadAhead readAhead(count);
  for (size_t position : positions)
    readAhead.step(
        position, window,
        [&](size_t i) {
          trace.probed.push_back(i);
          return cached(i);
        },
        [&](size_t i) { trace.advised.push_back(i); });
  return trace;
}

// Half-open: `to` itself is left out, so range(1, 4) is 1, 2, 3.
std::vector<size_t> range(size_t from, size_t to) {
  std::vector<size_t> all;
  for (size_t i = from; i < to; ++i) all.push_back(i);
  return all;
}

// Ignores the file number; std::bind fixes the answer and passes the number through as _1.
PageCache everywhere(PageCache answer, size_t) { return answer; }

// 4 MiB over 64 files is 65536 bytes each, the largest size with a full window; one byte more
// divides to 63.
TEST(ReadAheadTest, WindowsBySize) {
  struct Case {
    off_t size;
    size_t window;
  } cases[] = {
      {0, kReadAheadFiles},
      {4096, kReadAheadFiles},
      {kReadAheadBytes / kReadAheadFiles, kReadAheadFiles},
      {kReadAheadBytes / kReadAheadFiles + 1, kReadAheadFiles - 1},
      {kReadAheadMaximumFileBytes,
       static_cast<size_t>(kReadAheadBytes / kReadAheadMaximumFileBytes)},
      {kReadAheadMaximumFileBytes + 1, 0},
      {off_t{1} << 40, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.window, readAheadWindow(c.size)) << c.size;
}

TEST(ReadAheadTest, ProbesAndAdvice) {
  using std::placeholders::_1;
  const size_t w = 8;
  // 201 files, so that the seventh probe, at position 192, still has a whole window and asks file
  // 200, the last.
  const size_t n = 6 * kReadAheadProbeEvery + w + 1;
  struct Case {
    const char* what;
    size_t count;
    // Gaps stand for files others took. Positions 0, 5 and 6 with a window of 8 advise files 1 to
    // 8, then 9 to 13, then 14; position 20 starts afresh at 21.
    std::vector<size_t> positions;
    size_t window;
    std::function<PageCache(size_t)> cached;
    std::vector<size_t> probed;
    std::vector<size_t> advised;
  } cases[] = {
      {"cached: a probe every so often, no advice",
       n,
       range(0, n),
       w,
       std::bind(everywhere, PageCache::kCached, _1),
       {w, kReadAheadProbeEvery + w, 2 * kReadAheadProbeEvery + w, 3 * kReadAheadProbeEvery + w,
        4 * kReadAheadProbeEvery + w, 5 * kReadAheadProbeEvery + w, 6 * kReadAheadProbeEvery + w},
       {}},
      {"unknown: treated as cached",
       kReadAheadProbeEvery + w + 1,
       range(0, kReadAheadProbeEvery + w + 1),
       w,
       std::bind(everywhere, PageCache::kUnknown, _1),
       {w, kReadAheadProbeEvery + w},
       {}},
      {"not cached: every file after the first, once, none past the end",
       kReadAheadProbeEvery + w + 1,
       range(0, kReadAheadProbeEvery + w + 1),
       w,
       std::bind(everywhere, PageCache::kNotCached, _1),
       {w, kReadAheadProbeEvery + w},
       range(1, kReadAheadProbeEvery + w + 1)},
      {"in the cache from the second probe on: advice stops there",
       n,
       range(0, n),
       w,
       [](size_t i) {
         // The second probe, at position 32, asks file 40 and finds it cached. By then position 31
         // has advised up to file 39, where the expected list ends.
         return i < kReadAheadProbeEvery ? PageCache::kNotCached : PageCache::kCached;
       },
       {w, kReadAheadProbeEvery + w, 2 * kReadAheadProbeEvery + w, 3 * kReadAheadProbeEvery + w,
        4 * kReadAheadProbeEvery + w, 5 * kReadAheadProbeEvery + w, 6 * kReadAheadProbeEvery + w},
       range(1, kReadAheadProbeEvery + w)},
      {"out of the cache from the second probe on: advice starts there",
       2 * kReadAheadProbeEvery + 16,
       range(0, 2 * kReadAheadProbeEvery + 16),
       w,
       [](size_t i) {
         // File 8 answers cached, so nothing is advised until position 32 probes file 40; advice
         // then starts at 33, the file after the one just taken.
         return i < kReadAheadProbeEvery ? PageCache::kCached : PageCache::kNotCached;
       },
       {w, kReadAheadProbeEvery + w, 2 * kReadAheadProbeEvery + w},
       range(kReadAheadProbeEvery + 1, 2 * kReadAheadProbeEvery + 16)},
      {"others took files between: still each at most once",
       40,
       {0, 5, 6, 20, 21, 39},
       w,
       std::bind(everywhere, PageCache::kNotCached, _1),
       {w},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
      {"files too large to read ahead: neither probed nor advised",
       40,
       range(0, 40),
       0,
       std::bind(everywhere, PageCache::kNotCached, _1),
       {},
       {}},
      {"a list of one file", 1, {0}, w, std::bind(everywhere, PageCache::kNotCached, _1), {}, {}},
  };
  for (const Case& c : cases) {
    Trace trace = walk(c.count, c.positions, c.window, c.cached);
    EXPECT_EQ(c.probed, trace.probed) << c.what;
    EXPECT_EQ(c.advised, trace.advised) << c.what;
    // The set drops duplicates, so equal sizes mean that no file was advised twice.
    std::set<size_t> once(trace.advised.begin(), trace.advised.end());
    EXPECT_EQ(once.size(), trace.advised.size()) << c.what;
  }
}

}  // namespace
