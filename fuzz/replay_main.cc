// SPDX-License-Identifier: MIT
// Replays a fuzz target's corpus without libFuzzer: every regular file in
// each folder named on the command line (or each file named) goes to the
// target once, in name order.  A property that fails aborts, and the
// file's name is the last line printed.  A folder with no inputs fails:
// a replay of nothing would pass whatever the target does.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

bool isDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> inputsOf(const std::string& path) {
  if (!isDirectory(path)) return {path};
  std::vector<std::string> inputs;
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    fprintf(stderr, "replay: cannot open %s: %s\n", path.c_str(), strerror(errno));
    exit(1);
  }
  while (dirent* entry = readdir(folder)) {
    std::string file = path + "/" + entry->d_name;
    struct stat status;
    if (entry->d_name[0] != '.' && stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode))
      inputs.push_back(file);
  }
  closedir(folder);
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

int replay(int argc, char** argv) {
  for (int argi = 1; argi < argc; ++argi) {
    std::vector<std::string> inputs = inputsOf(argv[argi]);
    if (inputs.empty()) {
      fprintf(stderr, "replay: no inputs in %s\n", argv[argi]);
      return 1;
    }
    for (const std::string& input : inputs) {
      std::ifstream in(input, std::ios::binary);
      if (!in) {
        fprintf(stderr, "replay: cannot read %s\n", input.c_str());
        return 1;
      }
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      printf("%s\n", input.c_str());
      fflush(stdout);
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    printf("replayed %zu inputs from %s\n", inputs.size(), argv[argi]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  try {
    return replay(argc, argv);
  } catch (const std::exception& error) {
    fprintf(stderr, "replay: %s\n", error.what());
    return 1;
  }
}
