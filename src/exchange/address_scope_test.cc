// SPDX-License-Identifier: MIT
#include "exchange/address_scope.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <string>

namespace {

TEST(AddressScopeTest, ZoneToScopeId) {
  struct Case {
    std::string zone;
    unsigned int scopeId;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"3", 3},
      {"4294967294", 4294967294u},
      // Read as libcurl reads it, sign and all.
      {"+3", 3},
      // Not a number libcurl takes: a name, which no interface has.
      {"4294967295", 0},
      {"99999999999", 0},
      {"-1", 0},
      {"3x", 0},
      {"no-such-if0", 0},
      {"lo", if_nametoindex("lo")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.scopeId, scopeIdOfZone(c.zone)) << c.zone;
}

TEST(AddressScopeTest, AnInterfaceNameIsItsIndex) {
  struct if_nameindex* interfaces = if_nameindex();
  ASSERT_NE(nullptr, interfaces);
  ASSERT_NE(nullptr, interfaces[0].if_name) << "no network interface at all";
  for (struct if_nameindex* i = interfaces; i->if_name != nullptr; ++i)
    EXPECT_EQ(i->if_index, scopeIdOfZone(i->if_name)) << i->if_name;
  if_freenameindex(interfaces);
}

}  // namespace
