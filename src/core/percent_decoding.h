// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reading URL text back: hex digits and "%XX" escapes (RFC 3986 section
// 2.1), for the client's checks and the stand-in's parsers alike.  An
// escape is a '%' and two hex digits of either case; a '%' without them is
// an ordinary byte.  Pure functions: any thread may call them.

// The value of the hex digit `c` (0 to 15), or -1 when it is none.
int hexDigitValue(char c);

// Whether `text` holds an escape at `at`; if so, *byte is what it stands for.
bool percentEscapeAt(std::string_view text, size_t at, char* byte);

// How percentDecode reads its text.
struct PercentDecoding {
  bool plusIsSpace = false;      // a form (application/x-www-form-urlencoded)
  bool keepsNulEscaped = false;  // "%00" stays as it is, never a NUL byte
};

// `text` with every escape replaced by the byte it stands for.
std::string percentDecode(std::string_view text, PercentDecoding how = {});
