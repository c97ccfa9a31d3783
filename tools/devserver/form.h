// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The fields of an application/x-www-form-urlencoded body, decoded ("+"
// is a space, %XX a byte; a malformed escape is kept as it stands).  The
// first of repeated fields counts.
using Form = std::map<std::string, std::string, std::less<>>;
Form parseForm(std::string_view body);

// The comma-separated items of `list`; an empty list is one empty item.
std::vector<std::string_view> splitList(std::string_view list);
