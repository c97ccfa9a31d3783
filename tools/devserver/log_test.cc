// SPDX-License-Identifier: MIT
#include "devserver/log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

// Long text loses its middle, so that a URL's end still shows.
TEST(LogTest, EscapesWhatCouldStartALineAndShortensLongTextInTheMiddle) {
  EXPECT_EQ("a\\x0ab\\x5c\\xff", escapeForLog("a\nb\\\xff"));
  EXPECT_EQ("ab...f", escapeForLog("abcdef", 3));
  EXPECT_EQ("ab...\\x0a\\x0a", escapeForLog("abcdef\n\n", 4));
  EXPECT_EQ("abc", escapeForLog("abc", 3));
  std::string url = "http://127.0.0.1/" + std::string(5000, 'c') + "/end";
  std::string shown = escapeForLog(url);
  EXPECT_EQ(kFieldShown + 3, shown.size());
  EXPECT_EQ(0u, shown.find("http://127.0.0.1/ccc"));
  EXPECT_EQ("ccc/end", shown.substr(shown.size() - 7));
}

namespace {

// The lines a process's threads log to `channel` (its write end becomes
// standard error for the while), as read from its other end.
std::string logFromManyThreads(int channel[2], int threads, int lines) {
  int savedErr = dup(STDERR_FILENO);
  EXPECT_GE(dup2(channel[1], STDERR_FILENO), 0);
  close(channel[1]);
  std::string all;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<size_t>(n));
  });
  std::vector<std::thread> writers;
  writers.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t, lines] {
      std::string line(60000, static_cast<char>('A' + t));
      for (int i = 0; i < lines; ++i) logLine(line + ": failed: " + std::to_string(i));
    });
  for (std::thread& writer : writers) writer.join();
  dup2(savedErr, STDERR_FILENO);  // the last writer gone: the reader ends
  close(savedErr);
  reader.join();
  close(channel[0]);
  return all;
}

}  // namespace

// Lines far longer than a pipe takes at once, from many threads: each
// comes out whole, cut at the bound in its middle so that its outcome at
// the end stays, never mixed with another.  Also through a channel that
// takes less than a line at once (a stream socket with a small buffer, as
// a macOS pipe takes 512 bytes).
TEST(LogTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 32, kLines = 20;
  for (bool smallBuffer : {false, true}) {
    SCOPED_TRACE(smallBuffer ? "a socket taking 1 KiB at once" : "a pipe");
    int channel[2];
    if (smallBuffer) {
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, channel));
      int size = 1024;
      setsockopt(channel[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      setsockopt(channel[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    } else {
      ASSERT_EQ(0, pipe(channel));
    }
    std::string all = logFromManyThreads(channel, kThreads, kLines);
    size_t lines = 0;
    for (size_t start = 0; start < all.size(); ++lines) {
      size_t end = all.find('\n', start);
      ASSERT_NE(std::string::npos, end);
      std::string line = all.substr(start, end - start);
      start = end + 1;
      ASSERT_EQ(kMaxLogLine - 1, line.size());
      EXPECT_EQ('Z', line[19]);
      size_t outcome = line.rfind(": failed: ");
      ASSERT_NE(std::string::npos, outcome) << "the outcome was cut off";
      size_t tail = line.size() - kLogTailKept;
      ASSERT_EQ(kCutMarker, line.substr(tail - kCutMarker.size(), kCutMarker.size()));
      std::string text =
          line.substr(21, tail - kCutMarker.size() - 21) + line.substr(tail, outcome - tail);
      ASSERT_EQ(std::string(text.size(), text[0]), text) << "two lines mixed";
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines);
  }
}

// The time of a line is the second it was written, also across a second's
// change (the text is kept for a second).
TEST(LogTest, TimestampsFollowTheClock) {
  auto format = [](time_t at) {
    tm parts;
    gmtime_r(&at, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text);
  };
  time_t first = time(nullptr);
  for (int looks = 0; looks < 400; ++looks) {
    time_t before = time(nullptr);
    std::string stamp = utcTimestamp();
    time_t after = time(nullptr);
    EXPECT_TRUE(stamp == format(before) || stamp == format(after)) << stamp;
    if (after > first + 1) return;  // seen past a change of second
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the clock did not move in 4 s";
}

namespace {

// Standard error as a file of the test's own for the while, read as it
// grows.
class CapturedErr {
 public:
  CapturedErr() {
    char name[] = "/tmp/log_test.XXXXXX";
    file_ = mkstemp(name);
    EXPECT_GE(file_, 0);
    unlink(name);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
  }
  ~CapturedErr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
  }
  // What was written since the last look.
  std::string take() {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = pread(file_, buffer, sizeof buffer, read_)) > 0; read_ += n)
      all.append(buffer, static_cast<size_t>(n));
    return all;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
  off_t read_ = 0;
};

// The texts of the lines in `written`, time stamps taken off.
std::vector<std::string> texts(const std::string& written) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(written.substr(start + 21, end - start - 21));
  return lines;
}

}  // namespace

// A loop's lines wait for its flush, asked for once a gathering, and come
// out in order; lines past the bound are written at once, and the rest
// when the gathering ends.  Another thread's lines are written at once.
TEST(LogTest, GatheredLinesAreWrittenInOrderAtTheFlushTheBoundOrTheEnd) {
  CapturedErr err;
  int scheduled = 0;
  const std::string big(1000, 'b');
  size_t lines = 0;
  {
    LogGathering gathering([&] { ++scheduled; });
    logLine("one");
    logLine("two");
    std::thread([] { logLine("elsewhere"); }).join();
    EXPECT_EQ(std::vector<std::string>{"elsewhere"}, texts(err.take()));
    EXPECT_EQ(1, scheduled);
    flushGatheredLog();
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), texts(err.take()));
    flushGatheredLog();
    EXPECT_EQ("", err.take());

    // A line is the stamp (20), a space, the text and a newline.
    while ((lines + 1) * (big.size() + 5 + 22) < kGatheredBytes)
      logLine(big + std::to_string(10000 + lines++));
    EXPECT_EQ("", err.take()) << "written before the bound";
    EXPECT_EQ(2, scheduled);
    logLine(big + std::to_string(10000 + lines++));
    logLine(big + std::to_string(10000 + lines++));
    std::vector<std::string> written = texts(err.take());
    ASSERT_EQ(lines - 1, written.size()) << "the line that reached the bound and those before";
    for (size_t i = 0; i < written.size(); ++i)
      EXPECT_EQ(big + std::to_string(10000 + i), written[i]);
    logLine("last");
  }
  EXPECT_EQ((std::vector<std::string>{big + std::to_string(10000 + lines - 1), "last"}),
            texts(err.take()));
  logLine("after");
  EXPECT_EQ(std::vector<std::string>{"after"}, texts(err.take()));
}
