// SPDX-License-Identifier: MIT
// What the readers and the writer of a connection know of the session
// they work for, and the one wait for bytes they share.
//
// Threads and lifetime: the owner, its readers and writer are used only on
// the connection's strand.  A wait in flight holds the owner through a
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
