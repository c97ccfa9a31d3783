// SPDX-License-Identifier: MIT
#include "core/descriptor_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace {

// A pipe whose ends are non-blocking, as an event loop leaves them.
struct NonBlockingPipe {
  NonBlockingPipe() {
    if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~NonBlockingPipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void closeEnd(int end) {
    close(fds[end]);
    fds[end] = -1;
  }
  bool stillNonBlocking(int end) const { return (fcntl(fds[end], F_GETFL) & O_NONBLOCK) != 0; }
  int fds[2];
};

// More than any pipe holds: the writer meets a full pipe, again and again,
// while the reader takes small pieces.
TEST(DescriptorIoTest, AWriteToAFullPipeWaitsAndGoesOn) {
  NonBlockingPipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  std::string sent(4 << 20, 'x');
  for (size_t i = 0; i < sent.size(); i += 4093) sent[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    char chunk[1000];
    for (;;) {
      ssize_t got = readWaiting(pipe.fds[0], chunk, sizeof chunk);
      if (got <= 0) break;
      received.append(chunk, static_cast<size_t>(got));
    }
  });
  bool written = writeAllWaiting(pipe.fds[1], sent.data(), sent.size());
  EXPECT_TRUE(pipe.stillNonBlocking(1));
  pipe.closeEnd(1);
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_TRUE(pipe.stillNonBlocking(0));
  EXPECT_EQ(sent, received);
}

// Nothing there yet: the read waits for what comes, and then for the end.
TEST(DescriptorIoTest, AReadOfAnEmptyPipeWaitsForData) {
  NonBlockingPipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  std::thread writer([&] {
    // Written once the reader has found the pipe empty, whenever that is.
    EXPECT_TRUE(writeAllWaiting(pipe.fds[1], "late", 4));
    pipe.closeEnd(1);
  });
  char got[8];
  ssize_t first = readWaiting(pipe.fds[0], got, sizeof got);
  writer.join();
  ASSERT_EQ(4, first);
  EXPECT_EQ("late", std::string(got, 4));
  EXPECT_EQ(0, readWaiting(pipe.fds[0], got, sizeof got));
  EXPECT_TRUE(pipe.stillNonBlocking(0));
}

TEST(DescriptorIoTest, FailuresAreReported) {
  NonBlockingPipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  pipe.closeEnd(0);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(writeAllWaiting(pipe.fds[1], "x", 1));
  EXPECT_EQ(EPIPE, errno);
  char got;
  EXPECT_EQ(-1, readWaiting(-1, &got, 1));
  EXPECT_EQ(EBADF, errno);
}

}  // namespace
