// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Appends `bytes` to `out` as a JSON string, quotes included.  Bytes that
// are not UTF-8 become U+FFFD, so the text is valid JSON whatever came in.
void appendJsonString(std::string& out, std::string_view bytes);
std::string jsonString(std::string_view bytes);
