// SPDX-License-Identifier: MIT
#include "digest/file_version.h"

namespace {

// Reduces each platform's modification and change times to one seconds-and-nanoseconds form, so
// that two stat results compare field by field with the same code everywhere.
struct Time {
  long long seconds;
  long nanoseconds;
  bool operator==(const Time& other) const {
    return seconds == other.seconds && nanoseconds == other.nanoseconds;
  }
};

Time modified(const struct stat& info) {
#if QUORVEX_HAVE_ST_MTIM
  return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
#elif QUORVEX_HAVE_ST_MTIMESPEC
  return {info.st_mtimespec.tv_sec, info.st_mtimespec.tv_nsec};
#else
  // Zero on both sides: times within the same second compare equal.
  return {info.st_mtime, 0};
#endif
}

// Setting a file's modification time back still moves this one.
Time changed(const struct stat& info) {
#if QUORVEX_HAVE_ST_MTIM
  return {info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
#elif QUORVEX_HAVE_ST_MTIMESPEC
  return {info.st_ctimespec.tv_sec, info.st_ctimespec.tv_nsec};
#else
  return {info.st_ctime, 0};
#endif
}

}  // namespace

bool sameFileVersion(const struct stat& before, const struct stat& after) {
  // An inode number is unique only within its device.
  return before.st_dev == after.st_dev && before.st_ino == after.st_ino &&
         before.st_size == after.st_size && modified(before) == modified(after) &&
         changed(before) == changed(after);
}
