// SPDX-License-Identifier: MIT
#include "digest/read_ahead.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {

// Checks the window sizes and the decisions of ReadAhead against tables, without opening a file:
// the page cache is a function from file index to answer. Each row of kProbeCases goes through
// walk, which drives a ReadAhead over the row's positions and records in a Trace the indices its
// callbacks receive. Both lists are then compared in order with the row's, so a call too many, too
// few or out of turn fails.
struct Trace {
  std::vector<size_t> probed;
  std::vector<size_t> advised;
};

// Takes `positions` of a list of `count` files in turn, each with
// `window`; `cached(i)` is the page cache's answer for file i.
Trace walk(size_t count, const std::vector<size_t>& positions, size_t window,
           const std::function<PageCache(size_t)>& cached) {
  Trace trace;
  ReadAhead readAhead(count);
  // One ReadAhead serves the whole walk, since its step count, last answer and advice mark carry
  // over between steps.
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

std::vector<size_t> range(size_t from, size_t to) {
  std::vector<size_t> all;
  for (size_t i = from; i < to; ++i) all.push_back(i);
  return all;
}

// Ignores the index, which std::bind still passes on through _1.
PageCache everywhere(PageCache answer, size_t) { return answer; }

// The window is 4 MiB divided by the file size, capped at 64: 64 KiB gives 64, one byte more gives
// 63, 1 MiB gives 4, and anything larger gives 0. An empty file expects the full 64.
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

// The walks of ProbesAndAdvice: a window of kWindow files, kFiles files
// in all.
constexpr size_t kWindow = 8;
// 201 files: the seventh probe, at position 192, asks about index 200, the last file, with its
// window still whole.
constexpr size_t kFiles = 6 * kReadAheadProbeEvery + kWindow + 1;
using std::placeholders::_1;

struct ProbeCase {
  const char* what;
  size_t count;
  std::vector<size_t> positions;
  size_t window;
  std::function<PageCache(size_t)> cached;
  std::vector<size_t> probed;
  std::vector<size_t> advised;
};
// Probes fall on steps 0, 32, 64 and so on, at the window's far end: position 32 asks about file
// 40. The answer holds until the next probe, so advice that stops at the second one has reached
// file 39, and advice that starts there begins at 33. In the row with gaps, positions 0, 5, 6, 20
// and 21 advise 1-8, 9-13, 14, 21-28 and 29, and position 39 has nothing after it.
const ProbeCase kProbeCases[] = {
    {"cached: a probe every so often, no advice",
     kFiles,
     range(0, kFiles),
     kWindow,
     std::bind(everywhere, PageCache::kCached, _1),
     {kWindow, kReadAheadProbeEvery + kWindow, 2 * kReadAheadProbeEvery + kWindow,
      3 * kReadAheadProbeEvery + kWindow, 4 * kReadAheadProbeEvery + kWindow,
      5 * kReadAheadProbeEvery + kWindow, 6 * kReadAheadProbeEvery + kWindow},
     {}},
    {"unknown: treated as cached",
     kReadAheadProbeEvery + kWindow + 1,
     range(0, kReadAheadProbeEvery + kWindow + 1),
     kWindow,
     std::bind(everywhere, PageCache::kUnknown, _1),
     {kWindow, kReadAheadProbeEvery + kWindow},
     {}},
    {"not cached: every file after the first, once, none past the end",
     kReadAheadProbeEvery + kWindow + 1,
     range(0, kReadAheadProbeEvery + kWindow + 1),
     kWindow,
     std::bind(everywhere, PageCache::kNotCached, _1),
     {kWindow, kReadAheadProbeEvery + kWindow},
     range(1, kReadAheadProbeEvery + kWindow + 1)},
    {"in the cache from the second probe on: advice stops there",
     kFiles,
     range(0, kFiles),
     kWindow,
     [](size_t i) { return i < kReadAheadProbeEvery ? PageCache::kNotCached : PageCache::kCached; },
     {kWindow, kReadAheadProbeEvery + kWindow, 2 * kReadAheadProbeEvery + kWindow,
      3 * kReadAheadProbeEvery + kWindow, 4 * kReadAheadProbeEvery + kWindow,
      5 * kReadAheadProbeEvery + kWindow, 6 * kReadAheadProbeEvery + kWindow},
     range(1, kReadAheadProbeEvery + kWindow)},
    {"out of the cache from the second probe on: advice starts there",
     2 * kReadAheadProbeEvery + 16,
     range(0, 2 * kReadAheadProbeEvery + 16),
     kWindow,
     [](size_t i) { return i < kReadAheadProbeEvery ? PageCache::kCached : PageCache::kNotCached; },
     {kWindow, kReadAheadProbeEvery + kWindow, 2 * kReadAheadProbeEvery + kWindow},
     range(kReadAheadProbeEvery + 1, 2 * kReadAheadProbeEvery + 16)},
    {"others took files between: still each at most once",
     40,
     {0, 5, 6, 20, 21, 39},
     kWindow,
     std::bind(everywhere, PageCache::kNotCached, _1),
     {kWindow},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
    {"files too large to read ahead: neither probed nor advised",
     40,
     range(0, 40),
     0,
     std::bind(everywhere, PageCache::kNotCached, _1),
     {},
     {}},
    {"a list of one file",
     1,
     {0},
     kWindow,
     std::bind(everywhere, PageCache::kNotCached, _1),
     {},
     {}},
};

TEST(ReadAheadTest, ProbesAndAdvice) {
  for (const ProbeCase& c : kProbeCases) {
    Trace trace = walk(c.count, c.positions, c.window, c.cached);
    EXPECT_EQ(c.probed, trace.probed) << c.what;
    EXPECT_EQ(c.advised, trace.advised) << c.what;
    // A set drops duplicates, so equal sizes mean no file was advised twice, whatever the row
    // lists.
    std::set<size_t> once(trace.advised.begin(), trace.advised.end());
    EXPECT_EQ(once.size(), trace.advised.size()) << c.what;
  }
}

}  // namespace
