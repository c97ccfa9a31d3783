// SPDX-License-Identifier: MIT
#include "digest/hash_progress.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "core/output.h"
#include "core/unique_fd.h"

namespace {

constexpr auto kQuietPeriod = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Back to the start of the line, and clear it to its end.
const char kEraseLine[] = "\r\033[K";

// Whether the line may be drawn now: not while another job has the
// terminal.  A terminal that is not this process's controlling terminal
// has no foreground to yield to.
bool inForeground() {
  pid_t foreground = tcgetpgrp(STDERR_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

// The line is a courtesy: losing it is harmless.
void writeToStderr(const std::string& text) { writeError(text.data(), text.size()); }

}  // namespace

// Opening a character device does not wait, and takes no controlling
// terminal.
bool isTerminalDocument(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  return fd && isatty(fd.get()) == 1;
}

std::string humanBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof kUnits / sizeof *kUnits) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string progressText(size_t documentsDone, size_t totalDocuments, uint64_t bytesDone,
                         uint64_t totalBytes, double seconds) {
  std::string text = "Hashing: " + std::to_string(documentsDone) + " of " +
                     std::to_string(totalDocuments) + " documents, " +
                     humanBytes(static_cast<double>(bytesDone));
  if (totalBytes > 0) text += " of " + humanBytes(static_cast<double>(totalBytes));
  if (seconds > 0) text += ", " + humanBytes(static_cast<double>(bytesDone) / seconds) + "/s";
  return text;
}

HashProgress::HashProgress(const HashCountersAndCancel* shared, size_t totalDocuments,
                           uint64_t totalBytes, bool allowed)
    : shared_(shared), totalDocuments_(totalDocuments), totalBytes_(totalBytes) {
  if (!allowed || !isatty(STDERR_FILENO)) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread for a courtesy line: hash without it.
  }
}

HashProgress::~HashProgress() { stop(); }

void HashProgress::documentDone() { documentsDone_.fetch_add(1, std::memory_order_relaxed); }

void HashProgress::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HashProgress::run() {
  auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_until(lock, start + kQuietPeriod, [this] { return stopping_; })) return;
  do {
    draw(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  } while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; }));
  if (drawn_ && inForeground()) writeToStderr(kEraseLine);
}

void HashProgress::draw(double seconds) {
  if (!inForeground()) return;
  std::string text =
      progressText(documentsDone_.load(std::memory_order_relaxed), totalDocuments_,
                   shared_->bytesDone.load(std::memory_order_relaxed), totalBytes_, seconds);
  writeToStderr(kEraseLine + text);
  drawn_ = true;
}
