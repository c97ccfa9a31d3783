// SPDX-License-Identifier: MIT
#include "devserver/connection_owner.h"

#include <boost/asio/buffer.hpp>

#include <cstddef>

namespace {

// What one read of what a closing client still sends takes at most.
constexpr size_t kDrainPiece = size_t{16} * 1024;

}  // namespace

bool dropWhatCame(boost::asio::ip::tcp::socket& socket) {
  char dropped[kDrainPiece];
  boost::system::error_code error;
  size_t n = socket.read_some(boost::asio::buffer(dropped), error);
  return error == boost::asio::error::would_block || error == boost::asio::error::try_again ||
         (!error && n > 0);
}
