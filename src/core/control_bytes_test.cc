// SPDX-License-Identifier: MIT
#include "core/control_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// As a terminal that reads UTF-8 shows them.
TEST(ControlBytesTest, ControlsAreShownAsHex) {
  struct Case {
    const char* label;
    std::string text;
    std::string line;   // escapeControlBytes
    std::string lines;  // escapeControlBytesInLines
  } cases[] = {
      {"plain text and tab", "a b\tc", "a b\tc", "a b\tc"},
      {"a window title", "/ok\x1b]0;T\x07", "/ok\\x1B]0;T\\x07", "/ok\\x1B]0;T\\x07"},
      {"NUL, 0x01, 0x1F and DEL", std::string("a\0b\x01\x1f\x7f", 6), "a\\x00b\\x01\\x1F\\x7F",
       "a\\x00b\\x01\\x1F\\x7F"},
      {"line ends", "a\r\nb\nc\rd\r", "a\\x0D\\x0Ab\\x0Ac\\x0Dd\\x0D", "a\r\nb\nc\\x0Dd\\x0D"},
      {"C1 controls in UTF-8", "\xc2\x80-\xc2\x9b-\xc2\x9f", "\\xC2\\x80-\\xC2\\x9B-\\xC2\\x9F",
       "\\xC2\\x80-\\xC2\\x9B-\\xC2\\x9F"},
      {"other UTF-8 is text", "\xc2\xa0\xc3\xa9\xe2\x80\x9b", "\xc2\xa0\xc3\xa9\xe2\x80\x9b",
       "\xc2\xa0\xc3\xa9\xe2\x80\x9b"},
      {"a lone lead byte at the end", "a\xc2", "a\xc2", "a\xc2"},
      {"raw C1 bytes",
       "a\x9b"
       "b\x80\x85\x9f",
       "a\\x9Bb\\x80\\x85\\x9F", "a\\x9Bb\\x80\\x85\\x9F"},
      {"C1 bytes after a sequence cut short", "\xe2\x9b\xf0\x9f\x98", "\xe2\\x9B\xf0\\x9F\\x98",
       "\xe2\\x9B\xf0\\x9F\\x98"},
      {"C1 bytes of overlong forms and surrogates", "\xc0\x9b\xe0\x80\x9b\xed\xa0\x80",
       "\xc0\\x9B\xe0\\x80\\x9B\xed\xa0\\x80", "\xc0\\x9B\xe0\\x80\\x9B\xed\xa0\\x80"},
      {"continuation bytes of valid UTF-8 stay", "\xe2\x80\x9b\xf0\x9f\x98\x80\xc3\x9b",
       "\xe2\x80\x9b\xf0\x9f\x98\x80\xc3\x9b", "\xe2\x80\x9b\xf0\x9f\x98\x80\xc3\x9b"},
      {"other bytes from high up stay", "\xa0\xff\xfe", "\xa0\xff\xfe", "\xa0\xff\xfe"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line, escapeControlBytes(c.text, TerminalCharset::kUtf8)) << c.label;
    EXPECT_EQ(c.lines, escapeControlBytesInLines(c.text, TerminalCharset::kUtf8)) << c.label;
  }
}

// A terminal that reads bytes takes 0x80 to 0x9F as C1 controls inside a
// valid UTF-8 character too: none of them is shown raw there.
TEST(ControlBytesTest, ATerminalThatReadsBytesSeesNoC1ByteRaw) {
  struct Case {
    const char* label;
    std::string text;
    std::string shown;
  } cases[] = {
      {"U+201B: 0x9B is CSI", "a\xe2\x80\x9b(", "a\xe2\\x80\\x9B("},
      {"a 4-byte character", "\xf0\x9f\x98\x80", "\xf0\\x9F\\x98\\x80"},
      {"a 2-byte character ending in 0x9B", "\xc3\x9b", "\xc3\\x9B"},
      {"C1 controls in UTF-8", "\xc2\x9b", "\\xC2\\x9B"},
      {"raw C1 bytes", "\x9b\x80", "\\x9B\\x80"},
      {"no byte of 0x80 to 0x9F stays", "\xc2\xa0\xc3\xa9\xa0\xff", "\xc2\xa0\xc3\xa9\xa0\xff"},
      {"controls below 0x80 as ever", "a\x1b[2J\r\n", "a\\x1B[2J\\x0D\\x0A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, escapeControlBytes(c.text, TerminalCharset::kBytes)) << c.label;
    for (size_t at = 0; at < c.shown.size(); ++at) {
      unsigned char byte = static_cast<unsigned char>(c.shown[at]);
      EXPECT_FALSE(byte >= 0x80 && byte <= 0x9F) << c.label << " at " << at;
    }
  }
}

}  // namespace
