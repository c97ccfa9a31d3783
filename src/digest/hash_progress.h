// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "digest/hash_descriptor.h"

// A status line on standard error while documents are hashed, for a
// person waiting at a terminal: shown only when standard error is a
// terminal and hashing has taken more than a second, redrawn at most ten
// times a second, and erased when hashing ends, before anything else is
// written.  Scripts, pipes and files never see it, nor does a person
// typing a document at the terminal.  Each redraw, and the erasing, is
// skipped while the process is not in the terminal's foreground process
// group: a job sent to the background draws nothing over the one in front.
// Whether the stream document at `path` (not "-", which is descriptor 0
// itself) is a terminal, where a person may be typing it: the line must
// then stay off.
bool isTerminalDocument(const char* path);

class HashProgress {
 public:
  // `totalBytes` is 0 when some document's size is not known in advance;
  // `allowed` false keeps the line off in any case.
  HashProgress(const HashCountersAndCancel* shared, size_t totalDocuments, uint64_t totalBytes,
               bool allowed = true);
  ~HashProgress();  // erases the line if it was drawn
  HashProgress(const HashProgress&) = delete;
  HashProgress& operator=(const HashProgress&) = delete;

  void documentDone();
  void stop();  // erases the line; idempotent

 private:
  void run();
  void draw(double seconds);

  const HashCountersAndCancel* shared_;
  size_t totalDocuments_;
  uint64_t totalBytes_;
  std::atomic<size_t> documentsDone_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

// "1.5 GiB", "320.0 KiB", "17 B": the size as a person reads it.
std::string humanBytes(double bytes);
// The status line's text, without the control characters around it.
std::string progressText(size_t documentsDone, size_t totalDocuments, uint64_t bytesDone,
                         uint64_t totalBytes, double seconds);
