// SPDX-License-Identifier: MIT
// A request head read within the heads' budget.
//
// `HeadBudget` is the memory the heads being read hold, all connections
// together; any thread may call it, and its mutex guards what it holds and
// its queue.  A head that finds no room waits in the queue, in order, and
// costs nothing meanwhile: whoever gives room back wakes the waiting heads
// at the front whose room now fits, each through its own `wake`, which
// hands the wake-up on to the head's own thread.  A woken head that no
// longer wants the room passes the wake-up on.
//
// `HeadReader` reads one connection's heads, one after another, into a
// buffer of its own until it holds a whole head or more than a head may
// be, and hands its owner the verdict on it.  The first KiB of a head is
// the connection's own room, which it keeps from one request to the next
// and waits for bytes with; beyond it, waiting holds nothing more, and
// the room a piece takes is charged to the budget before it is read.  What
// follows a head (the body's start, or the next request's) stays in the
// buffer, charged as exactly as it can be.  Empty lines before a request
// line are skipped.  A reader belongs to one session, is used only on that
// session's thread, refers to the session's socket, which outlives it, and
// gives back all it holds when dropped or destroyed; its waits hold the
// owner as connection_owner.h says.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "devserver/connection_owner.h"
#include "devserver/http_head.h"
#include "devserver/terminate_on_throw.h"

class HeadBudget {
 public:
  // A head waiting for room; its owner keeps it until it is off the queue
  // (woken, or taken off with `cancel`).
  struct Waiter {
    size_t bytes = 0;
    std::function<void()> wake;  // called under the budget's mutex: it only posts
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool queued = false;
  };

  explicit HeadBudget(size_t budget) : budget_(budget) {}
  // Whether `bytes` more fit: charged if so.
  bool charge(size_t bytes);
  // As `charge`; when they do not fit, `waiter` waits for room for them.
  bool chargeOrWait(size_t bytes, Waiter& waiter);
  // Takes `waiter` off the queue, if it is on it.
  void cancel(Waiter& waiter);
  // Gives `bytes` back, and wakes the heads at the front that now fit (0:
  // only wakes them).
  void release(size_t bytes);

 private:
  void wakeThoseThatFit();

  std::mutex mutex_;
  size_t held_ = 0;
  const size_t budget_;
  Waiter* first_ = nullptr;
  Waiter* last_ = nullptr;
};

class HeadReader {
 public:
  // The session a head is read for.
  class Owner : public virtual ConnectionOwner {
   public:
    // A head's first byte is here, or room for it is asked for.
    virtual void headStarted() = 0;
    // The budget cannot take the next piece yet: the reader waits for
    // room, and calls `headBudgetFreed` once there may be some.
    virtual void headHeldBack() = 0;
    // Room may be there: the owner asks again with `read`.
    virtual void headBudgetFreed() = 0;
    // The head is in, judged; the buffer holds what followed it.
    virtual void headRead(HeadVerdict verdict) = 0;
  };

  HeadReader(boost::asio::ip::tcp::socket& socket, HeadBudget& budget, size_t maxHeadBytes)
      : socket_(socket), budget_(budget), maxHeadBytes_(maxHeadBytes) {}
  ~HeadReader() {
    terminateOnThrow([this] {
      budget_.cancel(waiter_);
      if (charged_ != 0) budget_.release(charged_);
    });
  }
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  // Reads the next head, from what is buffered first.
  void read(std::shared_ptr<Owner> owner);

  // What was read past the last head, and not yet taken.
  std::string& buffered() { return buffer_; }
  // Holds what is buffered as exactly as it can be.
  void shrink() { keepOnly(0); }
  // Drops what is buffered, and gives back all it held; a wait for room
  // ends.
  void drop();
  // Ends a wait for room, if one is on.
  void stopWaiting();

 private:
  size_t ownRoom() const;
  void readIntoOwnRoom(std::shared_ptr<Owner> owner);
  void readBytes(std::shared_ptr<Owner> owner);
  bool take(Owner& owner);
  bool reserve(size_t size, const std::shared_ptr<Owner>* waiting = nullptr);
  std::function<void()> wakeUp(const std::shared_ptr<Owner>& owner);
  void settle();
  void keepOnly(size_t from);

  boost::asio::ip::tcp::socket& socket_;
  HeadBudget& budget_;
  const size_t maxHeadBytes_;
  // What was read and not yet taken, and how far it holds no head's end;
  // its memory is charged to the heads' budget.
  std::string buffer_;
  size_t scanned_ = 0;
  size_t charged_ = 0;
  bool reading_ = false;       // a read into buffer_ is in flight
  bool dropWhenRead_ = false;  // and buffer_ goes once it ends
  // Waiting for room: queued in the budget, or woken and not yet back.
  HeadBudget::Waiter waiter_;
  bool waiting_ = false;
};
