// blk_internal.h - what the block store's own units share: the one state
// record of the store, the cache record, and the routines used between the
// units (look-up, load, release, eviction, the fatal errors, memory).
//
// Not for the layers above; they use blockstore.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blockstore/blockstore.h"
#include "platform/platform.h"

// One cached block: its fields and its 512 bytes, obtained as one memory
// request.  `newer` and `older` place it in the recency list.
struct BlkBuf {
  int32_t block;
  int16_t handle;
  uint8_t changed;   // changed since loaded: written back when it leaves the cache
  uint8_t scanned;   // loaded by scan_blk and not asked for otherwise since
  uint8_t* data;     // points to contents
  BlkBuf* newer;     // none for the newest
  BlkBuf* older;     // none for the oldest
  BlkBuf* same;      // next record in the same slot of the look-up index
  uint8_t contents[blkfmt::kBlockSize];
};

constexpr int kEnvNameMax = 32;       // longest name of the search variable
constexpr int kIndexSlots = 4096;     // look-up index to begin with; doubled as the cache outgrows it

// Blocks appended to a file and not yet written: the store gathers
// the extensions of a writable file in memory and writes them in long runs,
// one transfer per `kTailBlocks` blocks instead of one per extension.  The
// held blocks are the file's last ones: from `start` (the length on disk)
// to the length the store knows.  Reads and write-backs of a held block
// go to memory; the run is written when it is full and when the file is
// closed, before its header and its flush to the disk.
struct BlkTail {
  uint8_t* blocks = nullptr;  // room for `room` blocks; nullptr: none held
  int64_t start = 0;          // byte offset of the first held block: the file's length on disk
  int32_t count = 0;          // blocks held
  int32_t room = 0;           // blocks the memory holds
  bool whole = false;         // a file without a journal, held whole (plat::region_alloc memory)
};

constexpr int kTailBlocks = 4096;     // 2 MB of appended blocks reach the disk in one transfer
// A file written without a journal (a scratch file that counts only once
// it is complete) is held in memory and written at its close, up to this
// much (tail_blk.cpp).
constexpr int kWholeTailBlocks = 1 << 17;  // 64 MB

// The rollback journal of one writable opening (journal.cpp).
struct BlkJournal {
  bool active = false;       // a writable opening with the journal in use
  int fd = -1;               // the journal file, once made
  std::string path;          // the block file's path with "-journal" added
  int64_t saved_length = 0;  // the block file's length at the opening
  uint32_t nonce = 0;        // this journal's own number, in every record's check
  int64_t end = 0;           // bytes written to the journal and flushed
  uint32_t mark = 0;         // the run's mark in block 0 of the file (0: none)
  plat::FileId id;           // the file's identity
  std::vector<bool> saved;   // blocks below the saved length whose images are saved
};

// The store's state, one record for the program.
struct BlkState {
  BlkPolicy policy;                           // chosen by the program (set_blkpolicy)
  BlkHeader* files[blkfmt::kMaxFiles] = {};   // the open-file table, by handle
  std::string envname;                        // the search variable, upper case; empty = none
  BlkOpenError open_error = BlkOpenError::none;  // why the last open_blk failed
  bool closing = false;                       // closing of all files has begun (never cleared)
  bool lost_block = false;                    // closing all, something did not reach the disk: no success
  bool fatal = false;                         // a fatal error was met: nothing more is written, journals stay

  // The cache: a recency list from newest to oldest, an index beside it
  // for the look-up (the list alone decides the order of eviction), and
  // one released record kept for reuse.
  BlkBuf* newest = nullptr;
  BlkBuf* oldest = nullptr;
  int count = 0;
  BlkBuf* spare = nullptr;
  int limit = BlkPolicy{}.cache_limit;
  // Chains through BlkBuf::same; a power of two of slots, doubled whenever
  // the cache holds more than two records a slot, so a look-up stays short
  // however many blocks the cache holds.
  std::vector<BlkBuf*> index = std::vector<BlkBuf*>(kIndexSlots);

  // Each open file's view: blocks below its length move through it without
  // a system call each; without one (the mapping was refused) they move by
  // positioned transfers.  Made at open, dropped at close.
  plat::FileView views[blkfmt::kMaxFiles];
  BlkJournal journals[blkfmt::kMaxFiles];    // by handle, as the table
  // The heads blk_read_heads read, by handle, indexed by block number;
  // empty for a file that has none (read_blk.cpp).
  std::vector<BlkHead> heads[blkfmt::kMaxFiles];

  // Each writable file's appended blocks not yet on the disk (tail_blk.cpp).
  BlkTail tails[blkfmt::kMaxFiles];
  int whole_tails = 0;            // tails held whole: none, and a request need not look
  int tail_blocks = kTailBlocks;  // room of a tail in blocks; 0: every extension written at once
  int whole_blocks = kWholeTailBlocks;  // most blocks of a file held whole; 0: none is

  int alloc_countdown = 0;   // test seam: cache-record requests until one is refused
  int64_t disk_reads = 0;    // blocks read from disk by the cache
};

// The state record is created once, at its first use, and never
// destroyed, so the closing registered at program exit always finds it
// intact.  Every request of the store reaches it several times: the
// pointer is read in place (a constant-initialised variable, so no static
// initialisation order matters) and only the first use makes the record.
inline BlkState* g_blk_state = nullptr;
BlkState* blk_state_make();  // read_blk.cpp
inline BlkState& blk_state() {
  BlkState* s = g_blk_state;
  return s ? *s : *blk_state_make();
}

// Memory for headers, cache records and the creation work block: through
// the allocation trace under a policy with traced_memory, else plain.
// `refuse` acts as if memory had been refused (the test seam).
void* blk_mem_alloc(const char* unit, int line, size_t size, bool refuse = false);
void blk_mem_free(const char* unit, int line, void* p);

// Cache internals (read_blk.cpp).
BlkBuf* find_blk(int handle, int32_t block);
BlkBuf* read_blk(int handle, int32_t block);
int rels_blk(BlkBuf* buf);
int drop_blk();
void front_blk(BlkBuf* buf);
int64_t seek_blk(int handle, int32_t block);  // the block's byte offset, or -1
void drop_heads(int handle);                  // forgets the heads blk_read_heads kept
// One block between the file and memory: through the file's view when the
// block lies below the length the store knows, else by a positioned
// transfer.  True when all 512 bytes moved.
bool xfer_read(int handle, int32_t block, uint8_t* dst);
bool xfer_write(int handle, int32_t block, const uint8_t* src);

// Appended blocks (tail_blk.cpp).  tail_append takes `n` new blocks for the
// end of the file when the file gathers its extensions (a writable file,
// room for them): 1 taken, 0 not gathered (the
// caller writes them itself), -1 the held run could not be written to make
// room (nothing taken, the held blocks kept).  tail_flush writes the held
// run through write_appended_blocks, the one place appended runs reach the
// file: true when nothing is left held.  tail_find gives the memory of a
// held block, nullptr when the block is not held.  tail_drop forgets the
// held blocks unwritten and frees the room.
int tail_append(int handle, const uint8_t* blocks, int32_t n);
bool tail_hold_whole(int handle);  // the file's data blocks held until its close (blk_hold_whole)
// The memory of a held block of a file that holds its tail whole, or
// nullptr.  Such a block is read and changed in place, never cached: the
// pointer stays good until the file grows again.  (Inline below: every
// block request asks it first.)
inline uint8_t* tail_whole_find(int handle, int32_t block);
bool tail_flush(int handle);
uint8_t* tail_find(int handle, int64_t offset);
void tail_drop(int handle);

inline uint8_t* tail_whole_find(int handle, int32_t block) {
  BlkState& s = blk_state();
  if (s.whole_tails == 0 || handle < 0 || handle >= blkfmt::kMaxFiles) return nullptr;
  const BlkTail& t = s.tails[handle];
  if (!t.whole || block < 0) return nullptr;
  const int64_t at = static_cast<int64_t>(block) * blkfmt::kBlockSize - t.start;
  if (at < 0 || at >= static_cast<int64_t>(t.count) * blkfmt::kBlockSize) return nullptr;
  return t.blocks + at;
}

// The header of an open file, nullptr for a bad handle or an empty slot.
inline BlkHeader* blk_slot(int handle) {
  if (handle < 0 || handle >= blkfmt::kMaxFiles) return nullptr;
  return blk_state().files[handle];
}

// ---- The rollback journal (journal.cpp) ---------------------------------------
// The rules are in blockstore.h.  Every change to a block file goes through
// one of these first: jrnl_save before a block is written (a false answer
// means the block must not be written), jrnl_begin before the file grows.
bool blk_journal_on();  // false in a build made without the journal (measurement only)
// At an opening, with the file's exclusive lock held through `fd` (a
// descriptor that may write) and before block 0 is read: a journal left by
// an interrupted run of this very file is rolled back, and its removal
// flushed.  none, or why the file must not be opened.
BlkOpenError jrnl_recover(int fd, const std::string& path);
bool jrnl_present(const std::string& path);  // a journal stands beside the file
void jrnl_open(int handle);                 // a writable opening's journal, not yet made
bool jrnl_begin(int handle);                // the journal's header on the disk
bool jrnl_save(int handle, int32_t block);  // the block's old image on the disk
bool jrnl_commit(int handle);               // clean close: the journal removed
void jrnl_forget(int handle);               // the journal left where it is

// ---- Policy (blk_policy.cpp) -------------------------------------------------
// The one place where the store prints and ends the program: its fixed
// fatal lines on standard output, the end after closing every file, and the
// closing registered at program exit under a policy with close_at_exit.
enum class BlkFatal {
  read,    // a block could not be read (its number and the file's name are named)
  memory,  // no memory for a cache record with the cache empty
  zero,    // a chain walk met a link to block 0
};
[[noreturn]] void blk_fatal(BlkFatal which, int handle = -1, int32_t block = 0);
// Fatal error of a failed write-back.  Without close_at_exit it returns while the closing of all files is under way; the caller then
// drops the block unwritten, and exit_blk will not end with code 0.
// Otherwise it ends the program.
void blk_fatal_flush();
// Ends the program with the code, every block file closed first (once).
[[noreturn]] void blk_end(int code);
// Under close_at_exit: the closing of all files runs at program exit,
// registered at the first open.
void blk_register_exit();
