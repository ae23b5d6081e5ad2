// blockstore.h - files of 512-byte blocks, read and written through one cache.
//
// A block file is an array of blocks (block_format.h): block 0 the header,
// the others data blocks that link into chains; a grouped file is created
// as Modulo chains of Separation blocks and grows through a free chain, 8
// blocks at a time.  The store owns every header and every cached block.
// A pointer from get_blk, upd_blk or scan_blk stays valid only until a call
// that may evict; the block obtained last through get_blk or upd_blk always
// survives the next request.
// Results: 1 done, 0 not found or refused, -1 bad argument or failed open.
// A failure of block I/O or of memory for the cache never returns: it
// prints its fixed lines on standard output, closes every block file and
// ends the program with exit code 1.
//
// One code base serves two programs.  The build policy, chosen once at
// start-up, selects the points where the check-in tool's build and the
// resizer's build differ (cache room, closing at exit, the allocation
// trace, handle checks).
#pragma once

#include <cstdint>
#include <string>

#include "blockstore/block_format.h"

// ---- Build policy ----------------------------------------------------------
enum class BlkBuild {
  stower,  // cache holds up to blk_limit blocks (default 32767); exit_blk ends the program
  rebin,   // cache holds up to blk_limit + 1 (default 250); closing registered at exit; traced memory
};
// Call before the first open; also sets blk_limit to the build's default.
void set_blkbuild(BlkBuild build);
BlkBuild blkbuild();

// ---- Files -------------------------------------------------------------------
// The in-memory copy of block 0, kept from open to close.  The layers above
// read modulo, separation and name; the store maintains the rest.
struct BlkHeader {
  uint8_t kind = 0;        // 1 grouped, 0 plain
  uint8_t dirty = 0;       // a changed block of this file has been written back
  int32_t nblocks = 0;     // blocks in the file, block 0 included
  int16_t modulo = 0;
  int16_t separation = 0;
  int32_t freehead = 0;    // first block of the free chain, 0 = empty
  char name[blkfmt::kHdrNameSize] = {};    // at most 81 bytes of the path, NUL-terminated
  char ident[blkfmt::kHdrIdentSize] = {};  // identification text written at creation
  // Memory only.
  std::string path;        // the whole path the file was found under
  int fd = -1;             // the system's descriptor
  int64_t length = 0;      // the file's length in bytes: taken at open, kept by the extensions
  bool read_only = false;
};

// Field-by-field conversion between the header block and the record.
void encode_header(const BlkHeader& h, uint8_t out[blkfmt::kBlockSize]);
void decode_header(const uint8_t in[blkfmt::kBlockSize], BlkHeader* h);

enum class BlkMode { read_write, read_only };

// Creates (or truncates) a block file from the caller's template: kind 1
// with modulo and separation, or kind 0 with nblocks.  1 when written
// completely, else 0 (also, before anything is created, for a file of
// 4,194,304 blocks or more, whose blocks could not be read back).  The
// file is closed again; a failed creation leaves what was written.
int crea_blk(const char* path, BlkHeader* tmpl);
// Opens an existing block file, searching the current directory and the
// search variable's directories for a bare name (a path holding a "/" is
// tried as it stands).  Handle 0..19 (a slot of the store's own table), or
// -1: not found, a directory, all twenty slots in use, block 0 unreadable.
// A file without a valid grouped header opens as a plain file, provided its
// length is whole blocks.  Both builds honour the mode.
// `name` gets at most 81 bytes of the path found; `path` keeps all of it.
int open_blk(const char* path, BlkMode mode);
int open_blk_rw(const char* path);
int open_blk_ro(const char* path);
// Writes back and drops the file's cached blocks, rewrites a dirty header
// (never over block 0 of a plain file, which is data), closes the file and
// empties its slot.  0, also for an empty slot.
int clos_blk(int handle);
void clos_all();                 // closes every open file, once per run
void exit_blk(int code);         // closes all and exits; returns if closing is under way
                                 // (a block lost while closing turns code 0 into 1)
void set_blkenv(const char* name);  // names the variable that lists search directories
BlkHeader* blk_hdr(int handle);  // header of an open file, nullptr for an empty slot

// ---- Cache -------------------------------------------------------------------
void set_blklimit(int limit);    // the cache limit; the store lowers it when memory runs out
int blklimit();
uint8_t* get_blk(int handle, int32_t block);   // for reading
uint8_t* upd_blk(int handle, int32_t block);   // for changing: written back when evicted
uint8_t* scan_blk(int handle, int32_t block);  // for a pass along a chain: evicted first
[[noreturn]] void zero_blk();    // fatal: a chain walk met a link to block 0
// The most blocks a walk along one chain of the file can visit (its length
// in blocks): a walk that goes on longer is going round a loop.
int32_t blk_walk_limit(int handle);

// ---- Chains --------------------------------------------------------------------
int32_t new_blk(int handle);                       // an unlinked block in use, or -1
int free_blk(int handle, int32_t block);           // the block and its successors to the free chain
int join_blk(int handle, int32_t after, int32_t first);  // splice a chain in behind `after`
int add_blk(int handle, int32_t after);            // a fresh block behind `after`
// new_blk gives -1 when the file cannot grow: its length is not whole
// blocks, a write fell short, or the new numbers would pass 4,194,303.
// add_blk refuses (0) an empty slot, a plain file or `after` below 1 before
// it takes a block, so a refusal never strands one.

// ---- Test support ------------------------------------------------------------
// What the cache holds, newest first, and a way back to a clean start.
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
