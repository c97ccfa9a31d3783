// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The scope id an IPv6 zone names, read as libcurl reads a URL's zone: a
// decimal number below UINT_MAX is the id itself, anything else the index
// of the interface of that name, and 0 (no scope) when none has it.  Some
// libcurl versions lose the zone of the URL object they are handed, so
// the scope is given to them apart, from the very object requested: this
// function is how that object's zone becomes it.  It reads the system's
// interfaces and nothing else; any thread may call it.
unsigned int scopeIdOfZone(const std::string& zone);
