// SPDX-License-Identifier: MIT
#include "log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

// Checks escaping on small strings, then whole-line output under load: standard error is pointed
// at a pipe, a reader thread collects what many writers log, and the result is split at newlines
// and checked line by line.
TEST(LogTest, EscapesWhatCouldStartALineAndCutsLongText) {
  EXPECT_EQ("a\\x0ab\\x5c\\xff", escapeForLog("a\nb\\\xff"));
  EXPECT_EQ("abc...", escapeForLog("abcdef", 3));
  EXPECT_EQ("abc", escapeForLog("abc", 3));
}

// Lines far longer than a pipe takes at once, from many threads: each
// comes out whole, cut at the bound, never mixed with another.
TEST(LogTest, LinesFromManyThreadsNeverInterleave) {
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  int savedErr = dup(STDERR_FILENO);
  ASSERT_GE(dup2(pipeFds[1], STDERR_FILENO), 0);
  // Descriptor 2 is now the only write end, so restoring it later gives the reader its end of
  // file.
  close(pipeFds[1]);
  std::string all;
  // The reader has to drain while the writers run: a full pipe would block them and their joins
  // would never return.
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<size_t>(n));
  });
  constexpr int kThreads = 32, kLines = 20;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      std::string line(60000, static_cast<char>('A' + t));
      for (int i = 0; i < kLines; ++i) logLine(line);
    });
  for (std::thread& writer : writers) writer.join();
  dup2(savedErr, STDERR_FILENO);  // the pipe's last writer gone: the reader ends
  close(savedErr);
  reader.join();
  close(pipeFds[0]);
  size_t lines = 0;
  for (size_t start = 0; start < all.size(); ++lines) {
    size_t end = all.find('\n', start);
    ASSERT_NE(std::string::npos, end);
    std::string line = all.substr(start, end - start);
    start = end + 1;
    ASSERT_EQ(kMaxLogLine - 1, line.size());
    EXPECT_EQ('Z', line[19]);
    ASSERT_EQ(kCutMarker, line.substr(line.size() - kCutMarker.size()));
    // The text starts at 21, after the 20-byte stamp and a space; one letter throughout means one
    // thread wrote it.
    std::string text = line.substr(21, line.size() - 21 - kCutMarker.size());
    EXPECT_EQ(std::string(text.size(), text[0]), text) << "two lines mixed";
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines);
}
