#pragma once

#include <cstdint>

// The SHA-256 digest of everything in the file at `path` ("-" is standard
// input, read from where it stands to its end and left open), as 64
// lowercase hex characters in a new heap block; the caller frees it.
// A file that cannot be opened or read ends the run with
// "Cannot read file.\n".
char* hashFile(const char* path);

// The 32 bytes of a SHA-256 digest as 64 lowercase hex characters in a new
// 65-byte heap block; the caller frees it.
char* toHex(const uint8_t* hash);
