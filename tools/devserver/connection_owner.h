// SPDX-License-Identifier: MIT
// What the readers and the writer of a connection know of the session
// they work for, the one wait for bytes they share, and the reading that
// drops what a closing client still sends.
//
// Threads and lifetime: the owner, its readers and writer are used only on
// the connection's thread.  A wait in flight holds the owner through a
// shared pointer, and with it the reader that started it; once the owner
// says it is closed, nothing of it is called.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <utility>

class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;
  virtual bool closed() const = 0;
  // The client is gone, or the socket failed, or what was to be written
  // cannot be: the connection must close.
  virtual void broken() = 0;
};

// Calls `then()` once `socket` has bytes (or its end) to read, unless the
// owner closed meanwhile; a failed wait breaks the connection.
template <class Owner, class Then>
void whenReadable(boost::asio::ip::tcp::socket& socket, std::shared_ptr<Owner> owner, Then then) {
  socket.async_wait(boost::asio::ip::tcp::socket::wait_read,
                    [owner = std::move(owner),
                     then = std::move(then)](const boost::system::error_code& error) mutable {
                      if (owner->closed()) return;
                      if (error) return owner->broken();
                      then(std::move(owner));
                    });
}

// Reads and drops what came on `socket`, into a buffer on the stack;
// false once the client's end (or an error) is read.
bool dropWhatCame(boost::asio::ip::tcp::socket& socket);

// Drops what the client still sends until its end, then breaks the
// connection; waiting holds no buffer.
template <class Owner>
void dropUntilEnd(boost::asio::ip::tcp::socket& socket, std::shared_ptr<Owner> owner) {
  whenReadable(socket, std::move(owner), [&socket](std::shared_ptr<Owner> owner) {
    if (dropWhatCame(socket)) return dropUntilEnd(socket, std::move(owner));
    owner->broken();
  });
}
