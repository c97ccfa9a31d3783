// SPDX-License-Identifier: MIT
// Where a callback may go: which addresses reach this host itself, and
// whether a callback may go to the addresses its target stands for.  Pure
// functions of numeric addresses (as inet_ntop writes them, or any form
// inet_pton takes), any thread.
//
// An address reaches this host when it is a loopback address (127.0.0.0/8,
// ::1) or an unspecified one (0.0.0.0/8, ::), which a connect takes for
// this host, IPv4 ones also written IPv4-mapped (::ffff:127.0.0.1).  Such
// targets are called when the server listens on loopback only, since
// whoever can reach it is on this host already; listening beyond it, only
// when allowed.  Every other address is called only when remote callbacks
// are allowed.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class AddressReach { kLoopback, kUnspecified, kElsewhere, kNoAddress };

// What `address` reaches; kNoAddress when it is no numeric address.
AddressReach reachOf(const std::string& address);

// Whether connecting to `address` comes to this host itself.
inline bool reachesThisHost(const std::string& address) {
  AddressReach reach = reachOf(address);
  return reach == AddressReach::kLoopback || reach == AddressReach::kUnspecified;
}

// Which callback targets are called.
struct CallbackReach {
  bool remote = false;   // addresses that do not reach this host
  bool loopback = true;  // addresses that do
};

// The reach of a server listening on `listening` (the address it is
// bound to), given whether remote callbacks are allowed and whether
// loopback ones are, whatever it listens on.
CallbackReach callbackReach(const std::string& listening, bool allowRemote, bool allowLoopback);

// Why a callback to `addresses` (all that its target stands for, at least
// one) is not made, for the log; nothing when it may be.
std::optional<std::string> callbackRefusal(const std::vector<std::string>& addresses,
                                           const CallbackReach& reach);
