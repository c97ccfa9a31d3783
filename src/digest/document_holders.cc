// SPDX-License-Identifier: MIT
#include "digest/document_holders.h"

#if QUORVEX_HAVE_UNSHARE && QUORVEX_HAVE_CLONE_FILES
#include <sched.h>
#endif

#include <utility>

namespace {

// ThreadSanitizer knows one descriptor table a process: the same number
// closed in one table and read in another looks like a race to it.  Its
// builds keep the holders but give them no tables of their own.
#if defined(__SANITIZE_THREAD__)
#define QUORVEX_ONE_DESCRIPTOR_TABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEX_ONE_DESCRIPTOR_TABLE 1
#endif
#endif

// Gives the calling thread a descriptor table of its own, a copy of the
// one it shared; false where that cannot be done.
bool takeOwnDescriptorTable() {
#if QUORVEX_HAVE_UNSHARE && QUORVEX_HAVE_CLONE_FILES && !defined(QUORVEX_ONE_DESCRIPTOR_TABLE)
  return unshare(CLONE_FILES) == 0;
#else
  return false;
#endif
}

}  // namespace

bool DocumentHolders::possible() {
#if QUORVEX_HAVE_UNSHARE && QUORVEX_HAVE_CLONE_FILES
  return true;
#else
  return false;
#endif
}

size_t DocumentHolders::start(size_t threads, const std::vector<int>& pinTo,
                              const std::function<void(size_t, bool)>& check) {
  size_t started = threads_.start(threads, pinTo, [this, check](size_t t) {
    check(t, takeOwnDescriptorTable());
    std::unique_lock<std::mutex> lock(mutex_);
    ++checked_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    std::function<void(size_t)> work = work_;
    lock.unlock();
    if (work) work(t);
  });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this, started] { return checked_ == started; });
  count_ = started;
  return started;
}

void DocumentHolders::startWork(std::function<void(size_t)> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (released_) return;
  work_ = std::move(work);
  released_ = true;
  changed_.notify_all();
}

void DocumentHolders::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  threads_.join();
  count_ = 0;
}
