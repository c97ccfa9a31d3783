// SPDX-License-Identifier: MIT
#include "devserver/head_reader.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// What one read of a head takes at most.
constexpr size_t kHeadPiece = size_t{16} * 1024;

// What every connection's head may hold of its own, beyond the heads'
// budget, so that the heads of a few hundred bytes clients send never wait
// behind large ones; also the least a head's buffer holds once it holds
// anything, so that a head read in pieces is copied a few times at most.
constexpr size_t kHeadOwn = 1024;

// What a head buffer of `capacity` costs the heads' budget.
size_t headCost(size_t capacity) {
  // What fits in the string itself takes no memory of its own.
  static const size_t kInline = std::string().capacity();
  return capacity <= kInline || capacity <= kHeadOwn ? 0 : capacity - kHeadOwn;
}

}  // namespace

bool HeadBudget::charge(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ + bytes > budget_) return false;
  held_ += bytes;
  return true;
}

bool HeadBudget::chargeOrWait(size_t bytes, Waiter& waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ + bytes <= budget_) {
    held_ += bytes;
    return true;
  }
  if (waiter.queued) return false;
  waiter.bytes = bytes;
  waiter.queued = true;
  waiter.prev = last_;
  waiter.next = nullptr;
  (last_ != nullptr ? last_->next : first_) = &waiter;
  last_ = &waiter;
  return false;
}

void HeadBudget::cancel(Waiter& waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!waiter.queued) return;
  (waiter.prev != nullptr ? waiter.prev->next : first_) = waiter.next;
  (waiter.next != nullptr ? waiter.next->prev : last_) = waiter.prev;
  waiter.prev = waiter.next = nullptr;
  waiter.queued = false;
}

void HeadBudget::release(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ -= bytes;
  wakeThoseThatFit();
}

// In order: a head never waits behind one that came after it.
void HeadBudget::wakeThoseThatFit() {
  size_t room = budget_ - held_;
  while (first_ != nullptr && first_->bytes <= room) {
    Waiter* woken = first_;
    room -= woken->bytes;
    first_ = woken->next;
    (first_ != nullptr ? first_->prev : last_) = nullptr;
    woken->prev = woken->next = nullptr;
    woken->queued = false;
    woken->wake();
  }
}

void HeadReader::read(std::shared_ptr<Owner> owner) {
  if (!buffer_.empty() && take(*owner)) return;
  if (buffer_.size() < ownRoom()) return readIntoOwnRoom(std::move(owner));
  whenReadable(socket_, std::move(owner),
               [this](std::shared_ptr<Owner> owner) { readBytes(std::move(owner)); });
}

// The room every connection holds of its own, which the budget never
// charges: the most a read waits with.
size_t HeadReader::ownRoom() const { return std::min(kHeadOwn, maxHeadBytes_ + 1); }

// Within its own room a connection waits with the read itself, which the
// system answers at once when bytes are there, and with no other call
// when they come later.
void HeadReader::readIntoOwnRoom(std::shared_ptr<Owner> owner) {
  size_t held = buffer_.size();
  reserve(ownRoom());  // costs the budget nothing
  buffer_.resize(ownRoom());
  reading_ = true;
  socket_.async_read_some(
      asio::buffer(&buffer_[held], ownRoom() - held),
      [this, owner = std::move(owner), held](const error_code& error, size_t n) {
        reading_ = false;
        buffer_.resize(held + n);
        if (dropWhenRead_) drop();
        if (owner->closed()) return;
        if (error) return owner->broken();  // gone, or half-closed: no head can come
        read(owner);
      });
}

void HeadReader::readBytes(std::shared_ptr<Owner> owner) {
  error_code error;
  size_t ready = socket_.available(error);
  if (error) return owner->broken();
  // No byte ready: the end or an error, or a byte just come, which a peek
  // tells without room; an end must never wait for room to be seen, or
  // heads gone would hold theirs while they wait.
  if (ready == 0) {
    char byte;
    size_t n = socket_.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    if (error == asio::error::would_block || error == asio::error::try_again)
      return read(std::move(owner));
    if (error || n == 0) return owner->broken();  // gone, or half-closed: no head can come
    ready = n;
  }
  size_t held = buffer_.size();
  // One byte past the most a head may be tells 431.
  size_t want = std::min({kHeadPiece, ready, maxHeadBytes_ + 1 - held});
  if (!reserve(held + want, &owner)) {
    owner->headStarted();
    return owner->headHeldBack();
  }
  buffer_.resize(held + want);
  size_t n = socket_.read_some(asio::buffer(&buffer_[held], want), error);
  buffer_.resize(held + n);
  if (error == asio::error::would_block || error == asio::error::try_again)
    return read(std::move(owner));
  if (error || n == 0) return owner->broken();  // gone, or half-closed: no head can come
  read(std::move(owner));
}

// Makes room for `size` bytes in buffer_, charged to the heads' budget
// first (the old bytes are held too while they move); false when the
// budget cannot take it yet, and then, given the `waiting` owner, the
// reader waits for room.
bool HeadReader::reserve(size_t size, const std::shared_ptr<Owner>* waiting) {
  if (size <= buffer_.capacity()) return true;
  size_t room = std::max({size, std::min(2 * buffer_.capacity(), maxHeadBytes_ + 1), kHeadOwn});
  if (waiting != nullptr && !waiter_.wake) waiter_.wake = wakeUp(*waiting);
  bool charged = waiting != nullptr ? budget_.chargeOrWait(headCost(room), waiter_)
                                    : budget_.charge(headCost(room));
  if (!charged) {
    waiting_ = waiting != nullptr;
    return false;
  }
  charged_ += headCost(room);
  std::string grown;
  grown.reserve(room);
  grown.append(buffer_);
  buffer_.swap(grown);
  grown = std::string();
  settle();
  return true;
}

// The charge made what buffer_ holds now, after it shrank.
void HeadReader::settle() {
  size_t cost = headCost(buffer_.capacity());
  if (cost < charged_) {
    budget_.release(charged_ - cost);
    charged_ = cost;
  } else if (cost > charged_ && budget_.charge(cost - charged_)) {
    charged_ = cost;  // the allocator's rounding: a few bytes
  }
}

// Keeps what follows `from`, in place within the connection's own room;
// a larger buffer is given back down to that room, or to what it holds.
void HeadReader::keepOnly(size_t from) {
  if (buffer_.capacity() <= kHeadOwn) {
    buffer_.erase(0, from);
    return;
  }
  std::string rest;
  rest.reserve(std::max(ownRoom(), buffer_.size() - from));
  rest.append(buffer_, from);
  buffer_.swap(rest);
  rest = std::string();
  settle();
}

// What the budget calls once room may fit: on the owner's thread, the
// owner asks again if it still waits; if not, the room goes to the next.
std::function<void()> HeadReader::wakeUp(const std::shared_ptr<Owner>& owner) {
  return [this, budget = &budget_, weak = std::weak_ptr<Owner>(owner),
          executor = socket_.get_executor()] {
    asio::post(executor, [this, budget, weak] {
      std::shared_ptr<Owner> owner = weak.lock();
      if (!owner || !waiting_ || owner->closed()) return budget->release(0);
      waiting_ = false;
      owner->headBudgetFreed();
    });
  };
}

void HeadReader::stopWaiting() {
  budget_.cancel(waiter_);
  waiting_ = false;
}

void HeadReader::drop() {
  stopWaiting();
  // A read in flight still writes into the buffer: it goes once that ends.
  dropWhenRead_ = reading_;
  if (reading_) return;
  buffer_ = std::string();
  scanned_ = 0;
  settle();
}

// Hands the head on once it is in; false while more must be read.
bool HeadReader::take(Owner& owner) {
  // A kept-alive connection stays idle through empty lines; its first
  // other byte starts the head.
  if (size_t empty = leadingEmptyLines(buffer_)) {
    buffer_.erase(0, empty);
    scanned_ = 0;
  }
  if (buffer_.empty()) return false;
  owner.headStarted();
  size_t end = headEnd(buffer_, scanned_);
  scanned_ = buffer_.size();
  if (end == 0 && buffer_.size() <= maxHeadBytes_) return false;
  size_t size = end == 0 ? buffer_.size() : end;
  HeadVerdict verdict = readHead(std::string_view(buffer_.data(), size), maxHeadBytes_);
  keepOnly(size);
  scanned_ = 0;
  owner.headRead(std::move(verdict));
  return true;
}
