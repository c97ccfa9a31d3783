// SPDX-License-Identifier: MIT
// Documents that move while the program reads them: the run ends with
// status 1 and its message, and nothing reaches the server, never a
// digest of what no version of the document held.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "test_server.h"
#include "time_bounds.h"

namespace {

const char kChangedMessage[] = "A document changed while it was read.\n";

// The bytes process `pid` has read so far, all threads and files
// together (rchar in /proc/PID/io); -1 where that cannot be read.
long long bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return -1;
}

// Whether every thread of process `pid` is stopped (state T or t).
bool allThreadsStopped(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool stopped = true;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t end = line.rfind(')');  // the name in parentheses may hold anything
    char state = end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
    stopped = stopped && (state == 'T' || state == 't');
  }
  closedir(dir);
  return stopped;
}

void writeFile(const std::string& path, size_t size, char byte) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk(1 << 20, byte);
  for (size_t left = size; left > 0; left -= std::min(left, chunk.size()))
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(left, chunk.size())));
}

// Its times set an hour back: a rewrite made now must change them even
// where file times move by the clock tick.
void ageFile(const std::string& path) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A large document, changed while the program reads it.  The program
// is stopped once its reads have begun (far less than the document read
// so far), changed while stopped, and let go: the change lands between
// its first read of the document and its last, whatever the machine's
// speed.
class DocumentChangedWhileReadTest : public testing::Test {
 protected:
  static constexpr size_t kSize = size_t{256} << 20;
  // Read by then, the document's reads have begun: the loader's and
  // the libraries' own reads come to far less.
  static constexpr long long kBegun = 8 << 20;

  void SetUp() override {
    if (bytesRead(getpid()) < 0) GTEST_SKIP() << "no /proc/PID/io here to see reads begin";
    server.on("/API/v4/register", {200, "{}", {}});
  }

  ScratchDir scratch;
  TestServer server;
};

TEST_F(DocumentChangedWhileReadTest, AChangeWhileReadEndsTheRunAndSendsNothing) {
  struct Case {
    const char* what;
    std::function<bool(int fd)> change;
  };
  const Case cases[] = {
      {"shrunk", [](int fd) { return ftruncate(fd, kSize / 2) == 0; }},
      {"grown",
       [](int fd) {
         std::string more(1 << 20, 'x');
         return pwrite(fd, more.data(), more.size(), kSize) == static_cast<ssize_t>(more.size());
       }},
      {"rewritten in place, its size kept",
       [](int fd) {
         std::string other(4096, 'y');
         return pwrite(fd, other.data(), other.size(), 0) == static_cast<ssize_t>(other.size());
       }},
  };
  const std::string doc = scratch.path("doc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(doc, kSize, 'x');
    ageFile(doc);
    int writer = open(doc.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::promise<pid_t> started;
    ProgramRun run;
    run.started = [&started](pid_t pid) { started.set_value(pid); };
    std::future<ProgramResult> result = std::async(std::launch::async, [&] {
      return runCli(currentForm().program, withCredentials(server.url(), {"--submitFile", doc}),
                    run);
    });
    pid_t pid = started.get_future().get();
    bool begun = waitFor(
        [pid] {
          long long read = bytesRead(pid);
          return read < 0 || read >= kBegun;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(0));
    ASSERT_TRUE(begun);
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    bool stopped = waitFor([pid] { return allThreadsStopped(pid); }, std::chrono::seconds(10),
                           std::chrono::milliseconds(1));
    long long read = bytesRead(pid);
    // Should the program have read it all before it could be stopped,
    // the case proves nothing: the machine is too fast for the document.
    bool midway = stopped && read >= kBegun && read < static_cast<long long>(kSize);
    bool changed = midway && c.change(writer);
    kill(pid, SIGCONT);
    ProgramResult got = result.get();
    close(writer);
    ASSERT_TRUE(midway) << read << " bytes read when stopped";
    ASSERT_TRUE(changed);
    EXPECT_EQ(1, got.exitStatus);
    EXPECT_EQ(kChangedMessage, got.err);
    EXPECT_EQ("", got.out);
  }
  EXPECT_EQ(0u, server.requests().size());
}

}  // namespace
