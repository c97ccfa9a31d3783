// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// What the program shows on a terminal of text it did not write itself (a
// server's headers and redirect targets, libcurl's trace, an argument):
// a control byte could move the cursor, retitle the window or clear the
// screen.  Each byte below 0x20 other than tab, and 0x7F, is shown as
// "\xHH" (two upper-case hex digits); so is each byte of a C1 control
// (U+0080 to U+009F) written as valid UTF-8 (0xC2 0x80 to 0xC2 0x9F), and
// each byte from 0x80 to 0x9F that is no part of a valid UTF-8 sequence,
// which a terminal honouring 8-bit controls reads as C1 (0x9B is CSI).
// Every other byte, valid UTF-8 text included, is kept as it is.
//
// That holds for a terminal that reads UTF-8.  One that reads bytes (a
// locale with another character set: the Linux console, xterm outside
// UTF-8, LC_ALL=C) takes a byte from 0x80 to 0x9F as a C1 control
// wherever it stands, inside a valid UTF-8 character too (U+201B is E2
// 80 9B: 0x9B is CSI): there every such byte is shown as "\xHH".

// How the terminal that shows the text reads it.
enum class TerminalCharset { kUtf8, kBytes };
// As the user's locale says (core/locale_charset.h).
TerminalCharset terminalCharset();

// For one line's worth of text: a line feed inside it is escaped too.
std::string escapeControlBytes(const std::string& text,
                               TerminalCharset charset = terminalCharset());

// For text made of lines: each line feed, and a carriage return right
// before one, is kept as the line's end; everything else as above.
std::string escapeControlBytesInLines(const std::string& text,
                                      TerminalCharset charset = terminalCharset());
