// SPDX-License-Identifier: MIT
#include "devserver/body_reader.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <string_view>
#include <utility>
#include <vector>

#include "devserver/http_limits.h"

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// What one read of a body takes at most.
constexpr size_t kBodyPiece = size_t{64} * 1024;

bool wouldBlock(const error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

// Books `bytes` in the pool for the share's size class, or returns false with the books as they
// were. A charge to a pool that holds nothing is granted whatever its size, and a forced one is
// granted regardless.
bool BodyBudget::charge(Share& share, size_t bytes, bool force) {
  std::lock_guard<std::mutex> lock(mutex_);
  Pool& pool = pools_[share.small ? 1 : 0];
  bool alone = pool.held == 0;
  // Forced charges can push held past the budget, and the min keeps the unsigned subtraction from
  // wrapping: with budget 100 and held 120, 0 is left.
  if (!force && !alone && bytes > pool.budget - std::min(pool.budget, pool.held)) return false;
  if (!share.listed) pool.list(share);
  // Booked first, so that finishable() judges the state this charge would create; a refusal takes
  // it back below. While the needs of all listed bodies fit the budget together, the sorting there
  // is skipped.
  pool.held += bytes;
  share.held += bytes;
  if (force || alone || pool.needs <= pool.budget || pool.finishable()) return true;
  pool.held -= bytes;
  share.held -= bytes;
  if (share.held == 0) pool.unlist(share);
  return false;
}

// The share stays listed even at zero, so its need still counts until release() or a refused
// charge unlists it.
void BodyBudget::refund(Share& share, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  pools_[share.small ? 1 : 0].held -= bytes;
  share.held -= bytes;
}

void BodyBudget::release(Share& share) {
  std::lock_guard<std::mutex> lock(mutex_);
  Pool& pool = pools_[share.small ? 1 : 0];
  pool.held -= share.held;
  share.held = 0;
  if (share.listed) pool.unlist(share);
}

// The list runs through the shares themselves, so a listed share must stay at its address. Its
// need must not change either, since unlist() subtracts what was added here. Callers hold the
// mutex.
void BodyBudget::Pool::list(Share& share) {
  share.prev = nullptr;
  share.next = first;
  if (first != nullptr) first->prev = &share;
  first = &share;
  share.listed = true;
  needs += share.need;
}

void BodyBudget::Pool::unlist(Share& share) {
  (share.prev != nullptr ? share.prev->next : first) = share.next;
  if (share.next != nullptr) share.next->prev = share.prev;
  share.listed = false;
  needs -= share.need;
}

// Whether the listed bodies can all be finished, one after another,
// smallest rest first.
bool BodyBudget::Pool::finishable() const {
  size_t free = budget - std::min(budget, held);
  std::vector<const Share*> shares;
  for (const Share* share = first; share != nullptr; share = share->next) shares.push_back(share);
  // If the smallest rest does not fit, no other does. With budget 100, bodies holding 50 and 30
  // leave 20 free; rests of 20 and 60 pass, because finishing the first frees its 50 and makes 70.
  std::sort(shares.begin(), shares.end(),
            [](const Share* a, const Share* b) { return a->rest() < b->rest(); });
  for (const Share* share : shares) {
    if (share->rest() > free) return false;
    free += share->held;
  }
  return true;
}

void BodyReader::begin(std::string& buffered, std::string& body, size_t expected,
                       bool expectContinue, std::shared_ptr<Owner> owner) {
  // Only pointers are kept, so both strings must outlive the reading.
  buffered_ = &buffered;
  body_ = &body;
  expected_ = expected;
  // Set before the first charge, which picks the pool by `small` and adds `need` to its sum.
  share_.small = expected <= HttpLimits::kSmallBody;
  share_.need = HttpLimits::kBodyCost * expected;
  // Bytes already buffered show that the client did not wait for leave, so none is sent.
  if (expectContinue && buffered.empty())
    sendContinue(std::move(owner));
  else
    read(std::move(owner));
}

// The head passed: a client that waits for leave to send its body gets
// it now (RFC 9110 section 10.1.1), within the body's deadline.
void BodyReader::sendContinue(std::shared_ptr<Owner> owner) {
  // Static because the write goes on after this function returns and does not copy the bytes.
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                    [this, owner = std::move(owner)](const error_code& error, size_t) {
                      if (owner->closed()) return;
                      if (error) return owner->broken();
                      read(owner);
                    });
}

void BodyReader::read(std::shared_ptr<Owner> owner) {
  std::string& body = *body_;
  std::string& buffered = *buffered_;
  if (!buffered.empty()) {  // what came with the head
    // Takes no more than the body lacks: with 10 expected and 14 buffered, 4 stay behind in
    // `buffered`. A refused charge leaves both strings untouched.
    size_t take = std::min(buffered.size(), expected_ - body.size());
    if (!charge(take)) return owner->bodyHeldBack();
    body.append(buffered, 0, take);
    buffered.erase(0, take);
  }
  // An expected length of 0 ends here without waiting on the socket.
  if (body.size() == expected_) return owner->bodyRead();
  owner->bodyAwaited(false);
  whenReadable(socket_, std::move(owner),
               [this](std::shared_ptr<Owner> owner) { take(std::move(owner)); });
}

// Runs once the socket is readable. Asking how much is ready lets the memory be charged before the
// body grows.
void BodyReader::take(std::shared_ptr<Owner> owner) {
  std::string& body = *body_;
  error_code error;
  size_t ready = socket_.available(error);
  if (error) return owner->broken();
  if (ready == 0) {  // readable with nothing to read: the end, or an error
    char byte;
    // Reading one byte tells a false wake-up, which waits again, from a closed or failed
    // connection.
    size_t n = socket_.read_some(asio::buffer(&byte, 1), error);
    if (wouldBlock(error)) return read(std::move(owner));
    if (n == 0 || error) return owner->broken();
    charge(1, true);  // a byte that came in between; held even past the budget
    body += byte;
    return read(std::move(owner));
  }
  size_t have = body.size();
  // With 100000 expected, 65536 held and 50000 ready, 34464 are asked for, so bytes after the body
  // stay in the socket.
  size_t want = std::min({kBodyPiece, expected_ - have, ready});
  if (!charge(want)) return owner->bodyHeldBack();
  body.resize(have + want);
  size_t n = socket_.read_some(asio::buffer(&body[have], want), error);
  // The read may bring fewer bytes than asked, or none on an error, so the body is cut back and
  // the surplus charge returned before the error is looked at.
  body.resize(have + n);
  refund(want - n);
  if (wouldBlock(error)) return read(std::move(owner));
  if (error) return owner->broken();
  owner->bodyAwaited(true);
  read(std::move(owner));
}

bool BodyReader::charge(size_t bytes, bool force) {
  // Charges and refunds scale by the same kBodyCost as `need`, which keeps the sums comparable.
  // Zero bytes succeed without taking the lock.
  return bytes == 0 || budget_.charge(share_, HttpLimits::kBodyCost * bytes, force);
}

void BodyReader::refund(size_t bytes) {
  if (bytes > 0) budget_.refund(share_, HttpLimits::kBodyCost * bytes);
}

void BodyReader::release() {
  if (share_.listed) budget_.release(share_);  // listed by this thread alone
}
