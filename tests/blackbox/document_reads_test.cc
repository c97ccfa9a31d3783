// SPDX-License-Identifier: MIT
// Documents that move while the program reads them, and reads that fail
// after every check passed: the run ends with status 1 and its message,
// and nothing reaches the server, never a digest of what no version of
// the document held.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if QUORVEX_HAVE_PR_SET_DUMPABLE
#include <sys/prctl.h>
#endif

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
const char kCannotRead[] = "Cannot read file.\n";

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
  // A run this test could not stop midway proves nothing and is tried
  // again, this many times in all.
  static constexpr int kAttempts = 3;

  void SetUp() override {
    if (bytesRead(getpid()) < 0) GTEST_SKIP() << "no /proc/PID/io here to see reads begin";
    server.on("/API/v4/register", {200, "{}", {}});
  }

  struct Attempt {
    bool midway = false;  // stopped after its reads began and before they ended
    bool changed = false;
    ProgramResult result;
  };

  // One run on a fresh document, changed by `change` once stopped midway.
  Attempt changedWhileRead(const std::function<bool(int fd)>& change) {
    Attempt attempt;
    writeFile(doc, kSize, 'x');
    ageFile(doc);
    int writer = open(doc.c_str(), O_WRONLY);
    if (writer < 0) return attempt;
    std::promise<pid_t> started;
    ProgramRun run;
    run.started = [&started](pid_t pid) { started.set_value(pid); };
    std::future<ProgramResult> result = std::async(std::launch::async, [&] {
      return runCli(currentProgram().program, withCredentials(server.url(), {"--submitFile", doc}),
                    run);
    });
    pid_t pid = started.get_future().get();
    bool begun = waitFor(
        [pid] {
          long long read = bytesRead(pid);
          return read < 0 || read >= kBegun;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(0));
    if (begun && kill(pid, SIGSTOP) == 0) {
      bool stopped = waitFor([pid] { return allThreadsStopped(pid); }, std::chrono::seconds(10),
                             std::chrono::milliseconds(1));
      long long read = bytesRead(pid);
      attempt.midway = stopped && read >= kBegun && read < static_cast<long long>(kSize);
      attempt.changed = attempt.midway && change(writer);
      kill(pid, SIGCONT);
    }
    attempt.result = result.get();
    close(writer);
    return attempt;
  }

  ScratchDir scratch;
  TestServer server;
  const std::string doc = scratch.path("doc");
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attempt attempt;
    for (int i = 0; i < kAttempts && !attempt.midway; ++i) {
      size_t sentBefore = server.requests().size();
      attempt = changedWhileRead(c.change);
      // Only a run stopped midway must send nothing.
      if (attempt.midway) {
        EXPECT_EQ(sentBefore, server.requests().size());
      }
    }
    ASSERT_TRUE(attempt.midway) << "no run could be stopped while it read the document";
    ASSERT_TRUE(attempt.changed);
    EXPECT_EQ(1, attempt.result.exitStatus);
    EXPECT_EQ(kChangedMessage, attempt.result.err);
    EXPECT_EQ("", attempt.result.out);
  }
}

// What the run between the check of the documents and their hashing may
// be made to wait for: the credential read from a FIFO.  The program has
// checked every document once the FIFO opens for writing; it hashes once
// the credential is written and the FIFO closed.  With a descriptor limit
// of 64, no document's descriptor is kept from the check: each is opened
// again when hashed.
class AfterTheCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    server.on("/API/v4/register", {200, "{}", {}});
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  }

  // Runs with `args` after the server and the key, then `meanwhile` once
  // the documents are checked, then lets the run go on.
  ProgramResult runChanging(const std::vector<std::string>& args,
                            const std::function<void()>& meanwhile, ProgramRun run = {}) {
    run.childSetup = [] {
      struct rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = 64;
      setrlimit(RLIMIT_NOFILE, &limit);
    };
    std::vector<std::string> argv = {"--server", server.url(), "--apiCredential", "@" + fifo};
    argv.insert(argv.end(), args.begin(), args.end());
    std::future<ProgramResult> result =
        std::async(std::launch::async, [&] { return runCli(currentProgram().program, argv, run); });
    int fd = -1;
    // Opened for writing without waiting: until the program opens it
    // for reading, that fails.
    bool checked = waitFor(
        [&] {
          fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          return fd >= 0 || result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(5));
    EXPECT_TRUE(checked && fd >= 0) << "the program never read its credential";
    if (fd >= 0) {
      meanwhile();
      EXPECT_EQ(1, write(fd, "C", 1));
      close(fd);
    }
    return result.get();
  }

  // Makes `link` a symbolic link to `target`, in one step.
  void pointAt(const std::string& link, const std::string& target) {
    std::string next = link + ".next";
    ASSERT_EQ(0, symlink(target.c_str(), next.c_str()));
    ASSERT_EQ(0, rename(next.c_str(), link.c_str()));
  }

  ScratchDir scratch;
  TestServer server;
  const std::string fifo = scratch.path("credential");
};

// Whether a process that may not be dumped (as one holding secrets may
// make itself) can still open its own /proc/self/mem: the file that
// fails to read below.
bool procSelfMemOpensWhenNotDumpable() {
  pid_t child = fork();
  if (child == 0) {
#if QUORVEX_HAVE_PR_SET_DUMPABLE
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    int fd = open("/proc/self/mem", O_RDONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A document that fails to read after it passed the check: the path is
// turned to /proc/self/mem, whose first read (of address 0) fails.  The
// size it had when checked picks the loop that reads it: a small one in
// one block, a large one with a reader thread beside the hashing (given a
// spare CPU).  A failed read is no end of the file: no digest of the
// bytes read so far.
TEST_F(AfterTheCheckTest, AReadThatFailsEndsTheRunInEveryLoop) {
  if (!procSelfMemOpensWhenNotDumpable()) GTEST_SKIP() << "no /proc/self/mem to read here";
  struct Case {
    const char* loop;
    size_t sizeWhenChecked;
  } cases[] = {
      {"in turn, one block", 100},
      {"a reader thread beside the hashing", size_t{16} << 20},
  };
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "no spare CPU for a reader thread";
  const std::string doc = scratch.path("doc");
  const std::string real = scratch.path("real");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    writeFile(real, c.sizeWhenChecked, 'x');
    pointAt(doc, real);
    ProgramResult result = runChanging({"--apiKey", "K", "--submitFile", doc},
                                       [&] { pointAt(doc, "/proc/self/mem"); });
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ(kCannotRead, result.err);
    EXPECT_EQ("", result.out);
  }
  EXPECT_EQ(0u, server.requests().size());
}

// A secret that read standard input takes it; should the file standard
// input was redirected from be renamed onto a document's path after the
// check, the document opened again is standard input, and no document.
TEST_F(AfterTheCheckTest, StandardInputRenamedOntoADocumentIsNoDocument) {
  const std::string doc = scratch.write("doc", "the document");
  const std::string input = scratch.write("input", "K");
  ProgramRun run;
  run.stdinPath = input;
  ProgramResult result = runChanging(
      {"--apiKey", "@/dev/stdin", "--submitFile", doc},
      [&] { ASSERT_EQ(0, rename(input.c_str(), doc.c_str())); }, run);
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ(kCannotRead, result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(0u, server.requests().size());
}

}  // namespace
