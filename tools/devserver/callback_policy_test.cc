// SPDX-License-Identifier: MIT
#include "devserver/callback_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every form of an address that comes to this host, and some that do not.
TEST(CallbackPolicyTest, KnowsTheAddressesThatReachThisHost) {
  struct Case {
    const char* address;
    AddressReach reach;
  } cases[] = {
      {"127.0.0.1", AddressReach::kLoopback},
      {"127.255.255.254", AddressReach::kLoopback},
      {"::1", AddressReach::kLoopback},
      {"0:0:0:0:0:0:0:1", AddressReach::kLoopback},
      {"::ffff:127.0.0.1", AddressReach::kLoopback},
      {"::ffff:7f00:2", AddressReach::kLoopback},
      {"0.0.0.0", AddressReach::kUnspecified},
      {"0.1.2.3", AddressReach::kUnspecified},
      {"::", AddressReach::kUnspecified},
      {"::ffff:0.0.0.0", AddressReach::kUnspecified},
      {"128.0.0.1", AddressReach::kElsewhere},
      {"126.255.255.255", AddressReach::kElsewhere},
      {"192.0.2.1", AddressReach::kElsewhere},
      {"::2", AddressReach::kElsewhere},
      {"::ffff:192.0.2.1", AddressReach::kElsewhere},
      {"2001:db8::1", AddressReach::kElsewhere},
      {"localhost", AddressReach::kNoAddress},
      {"", AddressReach::kNoAddress},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reach, reachOf(c.address)) << c.address;
}

// Loopback targets are called by default when the server listens on
// loopback only; listening beyond it, only when allowed.  Every address a
// target stands for must be allowed.
TEST(CallbackPolicyTest, CallsLoopbackTargetsOnlyWhereOnlyThisHostReachesTheServer) {
  const std::string kLoopbackRefused =
      "a loopback address while listening beyond loopback, not called (see "
      "--allow-loopback-callbacks)";
  const std::string kRemoteRefused =
      "not a loopback address, not called (see --allow-remote-callbacks)";
  struct Case {
    const char* listening;
    bool allowRemote, allowLoopback;
    std::vector<std::string> addresses;
    std::string refusal;  // "" when called
  } cases[] = {
      {"127.0.0.1", false, false, {"127.0.0.1"}, ""},
      {"127.0.0.2", false, false, {"::1", "127.0.0.1"}, ""},
      {"::1", false, false, {"0.0.0.0"}, ""},
      {"::ffff:127.0.0.1", false, false, {"::ffff:127.0.0.1"}, ""},
      {"127.0.0.1", false, false, {"192.0.2.1"}, kRemoteRefused},
      {"127.0.0.1", false, false, {"127.0.0.1", "192.0.2.1"}, kRemoteRefused},
      {"127.0.0.1", true, false, {"192.0.2.1"}, ""},
      {"0.0.0.0", false, false, {"127.0.0.1"}, kLoopbackRefused},
      {"0.0.0.0", true, false, {"127.0.0.1"}, kLoopbackRefused},
      {"0.0.0.0", true, false, {"192.0.2.1", "::1"}, kLoopbackRefused},
      {"0.0.0.0", true, false, {"::ffff:127.0.0.1"}, kLoopbackRefused},
      {"0.0.0.0", true, false, {"0.0.0.0"}, kLoopbackRefused},
      {"::", true, false, {"::"}, kLoopbackRefused},
      {"192.0.2.7", true, false, {"127.0.0.1"}, kLoopbackRefused},
      {"192.0.2.7", true, false, {"192.0.2.1"}, ""},
      {"192.0.2.7", false, false, {"192.0.2.1"}, kRemoteRefused},
      {"0.0.0.0", false, true, {"127.0.0.1", "::1"}, ""},
      {"0.0.0.0", false, true, {"192.0.2.1"}, kRemoteRefused},
  };
  for (const Case& c : cases) {
    std::string refusal =
        callbackRefusal(c.addresses, callbackReach(c.listening, c.allowRemote, c.allowLoopback))
            .value_or("");
    EXPECT_EQ(c.refusal, refusal) << c.listening << " " << c.allowRemote << c.allowLoopback << " "
                                  << c.addresses[0];
  }
}

}  // namespace
