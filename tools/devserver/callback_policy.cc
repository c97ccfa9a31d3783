// SPDX-License-Identifier: MIT
#include "devserver/callback_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace {

AddressReach reachOfIpv4(uint32_t address) {
  uint32_t network = address >> 24;
  if (network == 127) return AddressReach::kLoopback;
  if (network == 0) return AddressReach::kUnspecified;
  return AddressReach::kElsewhere;
}

}  // namespace

AddressReach reachOf(const std::string& address) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return reachOfIpv4(ntohl(v4.s_addr));
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return AddressReach::kNoAddress;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return AddressReach::kLoopback;
  if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return AddressReach::kUnspecified;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    uint32_t embedded;
    memcpy(&embedded, &v6.s6_addr[12], sizeof embedded);
    return reachOfIpv4(ntohl(embedded));
  }
  return AddressReach::kElsewhere;
}

CallbackReach callbackReach(const std::string& listening, bool allowRemote, bool allowLoopback) {
  CallbackReach reach;
  reach.remote = allowRemote;
  reach.loopback = allowLoopback || reachOf(listening) == AddressReach::kLoopback;
  return reach;
}

std::optional<std::string> callbackRefusal(const std::vector<std::string>& addresses,
                                           const CallbackReach& reach) {
  for (const std::string& address : addresses) {
    bool here = reachesThisHost(address);
    if (here && !reach.loopback)
      return "a loopback address while listening beyond loopback, not called (see "
             "--allow-loopback-callbacks)";
    if (!here && !reach.remote)
      return "not a loopback address, not called (see --allow-remote-callbacks)";
  }
  return std::nullopt;
}
