// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The fields of an application/x-www-form-urlencoded body, decoded ("+"
// is a space, %XX a byte; a malformed escape is kept as it stands).  What
// parsing holds is bounded by the body: at most kMaxFormFields fields,
// each decoded once, never longer than its text.
using Form = std::map<std::string, std::string, std::less<>>;
constexpr size_t kMaxFormFields = 16;

// Fills `form` from `body`; on a body of more than kMaxFormFields fields,
// or with a field given twice, returns why it is refused instead (what
// was parsed until then stays in `form`).  Empty pairs ("&&") are skipped.
std::optional<std::string> parseForm(std::string_view body, Form* form);

// Calls `each(item)` for the comma-separated items of `list` in order
// until it returns false; an empty list is one empty item.  No list of
// items is made: a list of a million commas costs nothing to walk.
template <class Each>
void forEachItemEmptyListIsOne(std::string_view list, Each each) {
  for (;;) {
    size_t comma = list.find(',');
    if (!each(list.substr(0, comma)) || comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}
