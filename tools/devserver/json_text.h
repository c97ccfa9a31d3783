// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Appends `bytes` to `out` as a JSON string, quotes included.  Bytes that
// are not UTF-8 become U+FFFD, so the text is valid JSON whatever came in.
void appendJsonString(std::string& out, std::string_view bytes);
std::string jsonString(std::string_view bytes);
// The same without the quotes, for a string written in pieces: a piece
// must not end inside a UTF-8 sequence (see pieceEnd).
void appendJsonStringContent(std::string& out, std::string_view bytes);
// The length of the JSON string appendJsonString would write.
size_t jsonStringLength(std::string_view bytes);
// Where the piece of `bytes` that starts at `at` ends: after at most
// `length` bytes, earlier rather than inside a UTF-8 sequence (later only
// when one sequence is longer than `length`).  Always past `at`.
size_t pieceEnd(std::string_view bytes, size_t at, size_t length);
