// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "digest/page_cache_probe.h"

// Read-ahead for a list of small files that are not in the page cache.
// One worker reading one small file at a time keeps a single read in
// flight and waits for each; asking the kernel ahead of time for the next
// files of the list (posix_fadvise WILLNEED starts their reads and
// returns) keeps the disk busy with many.  Files in the page cache need
// none of it, and asking would cost a system call each: so the list is
// probed now and then (probePageCache on the file at the window's far
// end, one the worker has not asked for, so that its own advice cannot
// answer) and advice is given only while the probe says "not cached".
//
// A ReadAhead belongs to the one thread that takes files from the front
// of its list, in order (others may take some too: advice for a file
// someone else reads is only wasted).  It decides; the caller probes and
// advises through the callbacks, so that the decisions can be checked
// without files.

// Files at most this large are read ahead; the window of files asked for
// holds at most kReadAheadBytes (the list is sorted largest first, so the
// file just taken bounds the ones after it) and kReadAheadFiles files.
constexpr off_t kReadAheadMaximumFileBytes = off_t{1} << 20;
constexpr off_t kReadAheadBytes = off_t{4} << 20;
constexpr size_t kReadAheadFiles = 64;
// The page cache is asked again after this many files.
constexpr size_t kReadAheadProbeEvery = 32;

// How many files after one of `size` bytes may be asked for at once.
size_t readAheadWindow(off_t size);

class ReadAhead {
 public:
  explicit ReadAhead(size_t count) : count_(count) {}

  // The file at `position` has just been taken, its window is `window`
  // files (readAheadWindow of its size).  probe(i) says whether file i is
  // in the page cache; advise(i) asks for file i ahead.  Neither is
  // called for a file outside the list, and advise at most once a file.
  template <class Probe, class Advise>
  void step(size_t position, size_t window, Probe probe, Advise advise) {
    size_t end = position + 1 + window < count_ ? position + 1 + window : count_;
    if (steps_++ % kReadAheadProbeEvery == 0 && end > position + 1 && end - 1 >= advisedTo_)
      cold_ = probe(end - 1) == PageCache::kNotCached;
    if (!cold_) return;
    for (size_t i = advisedTo_ > position + 1 ? advisedTo_ : position + 1; i < end; ++i) advise(i);
    if (end > advisedTo_) advisedTo_ = end;
  }

 private:
  size_t count_;
  size_t steps_ = 0;
  size_t advisedTo_ = 0;  // files below this were asked for
  bool cold_ = false;
};
