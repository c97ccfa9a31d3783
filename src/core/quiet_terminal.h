// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// A line typed at a terminal without showing it, as getpass(3) reads a
// password: echo off (the line's end still shown, so the next line
// starts where it should), the line edited as usual, read up to its
// first "\n".  The terminal's settings belong to the shell and every
// other program on it: they are put back when the line is read, and if a
// signal ends the run meanwhile (Ctrl-C, a hang-up, a kill, a crash),
// before it ends; a job stopped meanwhile (Ctrl-Z) gets them back while
// stopped and its echo off again once continued.  Main thread only, with
// no other thread running: the signal handlers act for the process.

// Reads from the terminal `fd` up to and including the first "\n" (or to
// the end of input) into `line`, at most `maxBytes` bytes; false when a
// read fails or the line is longer.
bool readLineWithoutEcho(int fd, size_t maxBytes, std::string* line);
