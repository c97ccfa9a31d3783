// SPDX-License-Identifier: MIT
#include "digest/checked_documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"

namespace {

// Builds lists of paths in a scratch directory and compares the verdict of CheckedDocuments with
// the expected one. One bad path must make the whole list unreadable, wherever it stands. In the
// lists of 600, the missing path comes last, first or in the middle, so a slice left out of the
// verdict would show.
std::vector<std::string> manyWithOneMissing(const std::string& file, const std::string& missing,
                                            size_t count, size_t at) {
  std::vector<std::string> paths(count, file);
  paths[at] = missing;
  return paths;
}

TEST(CheckedDocumentsTest, LooksReadableWithoutReading) {
  ScratchDir scratch;
  std::string file = scratch.write("doc", "x");
  std::string fifo = scratch.path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string locked = scratch.write("locked", "x");
  // stat still succeeds on a file of mode 0; only opening it tells an ordinary user that it cannot
  // be read.
  chmod(locked.c_str(), 0);
  struct Case {
    std::vector<std::string> paths;
    bool readable;
  } cases[] = {
      {{}, true},
      {{file, "-", file}, true},
      // Nobody writes to the FIFO: opening it would wait forever.
      {{fifo, file}, true},
      {{file, scratch.path("missing")}, false},
      {{scratch.path(""), file}, false},
      {{file, "/dev/null"}, true},
      {{locked}, geteuid() == 0},  // root may read it anyway
      // Enough to be checked on several threads: every slice counts.
      {std::vector<std::string>(600, file), true},
      {manyWithOneMissing(file, scratch.path("missing"), 600, 599), false},
      {manyWithOneMissing(file, scratch.path("missing"), 600, 0), false},
      {manyWithOneMissing(file, scratch.path("missing"), 600, 300), false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> paths;
    for (const std::string& path : c.paths) paths.push_back(path.c_str());
    // The temporary object ends within this statement, and its destructor joins any holder threads
    // before the next case starts.
    EXPECT_EQ(c.readable, CheckedDocuments(paths).readable()) << testing::PrintToString(c.paths);
  }
}

}  // namespace
