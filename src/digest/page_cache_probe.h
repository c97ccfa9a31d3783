// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

// Whether a regular file's content is in the page cache, asked without
// reading it from the disk: one-byte reads that refuse to wait
// (preadv2 with RWF_NOWAIT) at its start, middle and last byte.  Where
// the system cannot say (no such read, or a kernel or file system that
// refuses it) the answer is kUnknown, and callers treat the file as
// cached: they keep the path that is best for cached files.  Any thread
// may call it; it leaves the file position alone.
enum class PageCache { kCached, kNotCached, kUnknown };

PageCache probePageCache(int fd, off_t size);
// The same for its first byte alone: one system call, for a small file.
PageCache probePageCacheStart(int fd);
