// SPDX-License-Identifier: MIT
// A request body read within the bodies' budget.
//
// `BodyBudget` holds the bytes of the bodies being read and answered, all
// connections together, in two pools: small bodies, and the rest.  A piece
// is granted only when it fits and, once it is held, every body holding
// some can still be finished in some order (each taking what it still
// needs from what is free, then giving back all it holds): partly read
// bodies never wait for each other until their deadlines, but take turns.
// A body holding nothing can always be finished last, so it counts for
// nothing; what a body still needs only decides, it is never held: a body
// that announced much and sent little holds what it sent.  One request
// alone may always go.  Any thread may call it; its mutex guards the pools
// and the shares listed in them.
//
// `BodyReader` reads one connection's body at a time: first what came with
// the head, then each piece once it is there to read, charged to the
// budget before it is taken off the socket; a piece the budget cannot take
// yet stays in the socket until its owner asks again.  A client that waits
// for leave to send its body gets 100 Continue first.  It belongs to one
// session, is used only on that session's thread, refers to the session's
// socket, buffer and body, which outlive it, and gives back what it holds
// when the body is done with or the reader is destroyed; its waits hold
// the owner as connection_owner.h says.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "devserver/connection_owner.h"

class BodyBudget {
 public:
  // A body's part: set by its reader while the budget holds none of it,
  // else guarded by the budget's mutex.
  struct Share {
    bool small = false;
    size_t need = 0;  // what it is charged once read whole
    size_t held = 0;
    Share* prev = nullptr;  // in its pool's list, while held != 0 or just charged
    Share* next = nullptr;
    bool listed = false;
    size_t rest() const { return need - std::min(need, held); }
  };

  BodyBudget(size_t large, size_t small) : pools_{Pool{large}, Pool{small}} {}

  // Whether `bytes` more are granted (`force`: always): charged if so.
  bool charge(Share& share, size_t bytes, bool force = false);
  void refund(Share& share, size_t bytes);
  // Gives back all `share` holds.
  void release(Share& share);

 private:
  struct Pool {
    explicit Pool(size_t budget) : budget(budget) {}
    const size_t budget;
    size_t held = 0;
    size_t needs = 0;  // of the listed shares
    Share* first = nullptr;

    void list(Share& share);
    void unlist(Share& share);
    bool finishable() const;
  };

  std::mutex mutex_;  // guards pools_ and the shares listed in them
  Pool pools_[2];
};

class BodyReader {
 public:
  // The session a body is read for.
  class Owner : public virtual ConnectionOwner {
   public:
    // The body is read whole.
    virtual void bodyRead() = 0;
    // Waiting for the client's bytes; a piece came before when `arrived`.
    virtual void bodyAwaited(bool arrived) = 0;
    // Waiting for the budget: the owner asks again with `read`.
    virtual void bodyHeldBack() = 0;
  };

  BodyReader(boost::asio::ip::tcp::socket& socket, BodyBudget& budget)
      : socket_(socket), budget_(budget) {}
  ~BodyReader() { release(); }
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // Starts reading `expected` bytes into `body`, the first of them from
  // the start of `buffered`.
  void begin(std::string& buffered, std::string& body, size_t expected, bool expectContinue,
             std::shared_ptr<Owner> owner);
  // Goes on reading.
  void read(std::shared_ptr<Owner> owner);
  // Gives back what the body holds of the budget.
  void release();

 private:
  void sendContinue(std::shared_ptr<Owner> owner);
  void take(std::shared_ptr<Owner> owner);
  bool charge(size_t bytes, bool force = false);
  void refund(size_t bytes);

  boost::asio::ip::tcp::socket& socket_;
  BodyBudget& budget_;
  BodyBudget::Share share_;
  std::string* buffered_ = nullptr;
  std::string* body_ = nullptr;
  size_t expected_ = 0;
};
