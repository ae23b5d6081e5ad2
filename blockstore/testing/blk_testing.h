// blk_testing.h - the block store's hooks for tests and benchmarks.
//
// Not for the programs: what the cache holds, a way back to a clean start,
// a refused memory request on demand, and a count of disk reads.
#pragma once

#include <cstdint>

#include "blockstore/blockstore.h"

// What the cache holds, newest first.
struct BlkCacheEntry {
  int handle;
  int32_t block;
  bool changed;
  bool scanned;
};
int blk_cache_list(BlkCacheEntry* out, int max);  // number of records listed
bool blk_has_spare();
// Forgets all state: cached blocks are dropped unwritten, descriptors closed
// without any write, the build back to stower, the trace undecided.
void blk_reset_for_test();
int& blk_alloc_countdown();      // cache-record requests until one is refused (once); 0 = none
int64_t blk_disk_reads();        // blocks read from disk by the cache since the start (benchmarks)
// Room, in blocks, for the appended blocks a growing file holds in memory
// before one transfer writes them; 0 writes every
// extension at once.  blk_reset_for_test restores the default.
int& blk_tail_blocks();
// Blocks a file held whole may hold (tail_blk.cpp); 0: no file is held whole.
int& blk_whole_blocks();
