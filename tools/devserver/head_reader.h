// SPDX-License-Identifier: MIT
// A request head read within the heads' budget.
//
// `HeadBudget` is the memory the heads being read hold, all connections
// together; any thread may call it.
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

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "devserver/connection_owner.h"
#include "devserver/http_head.h"

class HeadBudget {
 public:
  explicit HeadBudget(size_t budget) : budget_(budget) {}
  // Whether `bytes` more fit: charged if so.
  bool charge(size_t bytes) {
    size_t held = held_.load();
    do {
      if (held + bytes > budget_) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void release(size_t bytes) { held_ -= bytes; }

 private:
  std::atomic<size_t> held_{0};
  const size_t budget_;
};

class HeadReader {
 public:
  // The session a head is read for.
  class Owner : public virtual ConnectionOwner {
   public:
    // A head's first byte is here, or room for it is asked for.
    virtual void headStarted() = 0;
    // The budget cannot take the next piece yet: the owner asks again
    // with `read`.
    virtual void headHeldBack() = 0;
    // The head is in, judged; the buffer holds what followed it.
    virtual void headRead(HeadVerdict verdict) = 0;
  };

  HeadReader(boost::asio::ip::tcp::socket& socket, HeadBudget& budget, size_t maxHeadBytes)
      : socket_(socket), budget_(budget), maxHeadBytes_(maxHeadBytes) {}
  ~HeadReader() { budget_.release(charged_); }
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  // Reads the next head, from what is buffered first.
  void read(std::shared_ptr<Owner> owner);

  // What was read past the last head, and not yet taken.
  std::string& buffered() { return buffer_; }
  // Holds what is buffered as exactly as it can be.
  void shrink() { keepOnly(0); }
  // Drops what is buffered, and gives back all it held.
  void drop();

 private:
  size_t ownRoom() const;
  void readIntoOwnRoom(std::shared_ptr<Owner> owner);
  void readBytes(std::shared_ptr<Owner> owner);
  bool take(Owner& owner);
  bool reserve(size_t size);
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
};
