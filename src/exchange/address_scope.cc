// SPDX-License-Identifier: MIT
#include "exchange/address_scope.h"

#include <net/if.h>

#include <climits>
#include <cstdlib>

unsigned int scopeIdOfZone(const std::string& zone) {
  if (zone.empty()) return 0;
  // strtoul as libcurl calls it, so that both read one zone alike.
  char* end = nullptr;
  unsigned long number = strtoul(zone.c_str(), &end, 10);
  if (*end == '\0' && number < UINT_MAX) return static_cast<unsigned int>(number);
  return if_nametoindex(zone.c_str());
}
