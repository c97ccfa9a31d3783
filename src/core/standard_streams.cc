// SPDX-License-Identifier: MIT
#include "core/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/fatal.h"

namespace {
bool standardInputClosed = false;
bool standardInputTakenBySecret = false;
bool standardInputKnown = false;
struct stat standardInputInfo;

bool isDevice(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode); }
}  // namespace

void reserveStandardStreams() {
  // Standard output is reserved read-only, so that writing to it fails as
  // it would have failed closed; the other two read and write nothing.
  const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (fd == STDIN_FILENO) standardInputClosed = true;
    int reserved = open("/dev/null", modes[fd]);
    if (reserved != fd) fatal(nullptr);  // lowest free number: it must be fd
  }
  standardInputKnown = fstat(STDIN_FILENO, &standardInputInfo) == 0;
}

bool standardInputWasClosed() { return standardInputClosed; }

bool isStandardInput(const struct stat& info) {
  if (!standardInputKnown) return false;
  const struct stat& input = standardInputInfo;
  if ((info.st_mode & S_IFMT) != (input.st_mode & S_IFMT)) return false;
  // Another node of the same device reads the same device.
  if (isDevice(info.st_mode)) return info.st_rdev == input.st_rdev;
  return info.st_dev == input.st_dev && info.st_ino == input.st_ino;
}

bool isStandardInput(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && isStandardInput(info);
}

int openReachingStandardInput(const char* path, int flags) {
  int fd = open(path, flags | O_CLOEXEC);
  if (fd >= 0 || errno != ENXIO) return fd;
  struct stat info;
  if (stat(path, &info) != 0 || !isStandardInput(info)) {
    errno = ENXIO;
    return -1;
  }
  return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
}

bool standardInputIsRegularFile() {
  return standardInputKnown && S_ISREG(standardInputInfo.st_mode);
}

void markStandardInputTaken() { standardInputTakenBySecret = true; }

bool standardInputTaken() { return standardInputTakenBySecret; }

bool standardInputAvailable() { return !standardInputClosed && !standardInputTakenBySecret; }
