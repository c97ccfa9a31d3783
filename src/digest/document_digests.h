// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <vector>

#include "digest/checked_documents.h"
#include "digest/hash_descriptor.h"
#include "digest/hash_plan.h"

// The digests of the documents named by --submitFile, at the speed of the
// machine, hashed as planHashing (hash_plan.h) decides: how many workers,
// which file first, and each file's read path.  Regular files are hashed
// on worker threads.  Standard input ("-") and every other non-regular
// file (a FIFO, a terminal, /dev/stdin on a pipe) are read on the calling
// thread, in command-line order, one after another, while the workers
// run.  Results keep command-line order.
//
// Threads of one call, all joined before it returns: the calling thread
// reads the streams, then hashes regular files itself if no worker could
// be started; each worker (or holder) takes the next regular file from
// the plan's queues, by atomic indices, until none is left or the job is
// cancelled; a
// worker hashing a large file with a spare CPU runs a reader thread for it
// (hash_descriptor.h); the status line has a thread of its own
// (hash_progress.h).  Each document's digest is written by the one thread
// that took it and read by the caller after the join.  The first failure
// cancels the job; the others stop at their next block.
//
// Descriptors: a held descriptor moves from its CheckedDocuments::Document
// to the worker that takes the document, which closes it when the file is
// hashed or has failed; what no worker took is closed with the
// CheckedDocuments.
//
// Memory: each thread holds one page-aligned 256 KiB read block, or four
// when a spare CPU lets a reader thread fill them while the thread
// hashes; readers run only while there are at least twice as many CPUs as
// workers.  So at most max(4 x CPUs x 256 KiB, CPUs / 2 x 1 MiB) for the
// workers and 1 MiB for the calling thread, whatever the number and size
// of the documents; and a ring of kInFlightRingBytes (8 MiB) for each
// large file read with reads in flight because it is not in the page
// cache, kReadsInFlightFiles (2) at most at once.

using HexDigest = std::array<char, kHexDigestLength>;

// The digests of the checked documents, in order; every descriptor is
// closed on return.  "-" is standard input, read to its end the first time
// and empty after that.  A document that cannot be read (or did not pass
// the checks) ends the run with "Cannot read file.\n" once every thread
// has stopped.  Call from one thread at a time.
std::vector<HexDigest> hashDocuments(CheckedDocuments* documents, const HashingLimits& limits);
