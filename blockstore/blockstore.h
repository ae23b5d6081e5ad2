// blockstore.h - files of 512-byte blocks, read and written through one cache.
//
// A block file is an array of blocks (block_format.h): block 0 the header,
// the others data blocks that link into chains; a grouped file is created
// as Modulo chains of Separation blocks and grows through a free chain, 8
// blocks at a time.  The store owns every header and every cached block.
// A pointer from get_blk, upd_blk or scan_blk stays valid only until a call
// that may evict; the block obtained last through get_blk or upd_blk always
// survives the next request.
// Results: 1 done, 0 not found or refused, -1 bad argument or failed; the
// store never prints an ordinary failure, and blk_open_error() tells why an
// open failed.  A failure of block I/O or of memory for the cache never
// returns: it prints its fixed lines on standard output, closes every block
// file and ends the program with exit code 1.
//
// An open file is locked for as long as it is open: a writable opening
// holds an exclusive lock, a read-only one a shared lock, so readers share a
// file and a writer has it alone.  A file another program holds in a way
// that conflicts does not open (BlkOpenError::locked).
//
// A crash loses at most the run under way.  Every writable opening keeps
// a rollback journal beside its file, named by the file's path with
// "-journal" added, under these rules:
//  1. The journal is made at the opening's first change to the file (so an
//     opening that changes nothing leaves no trace).  Its header, with the
//     file's length at the opening, reaches the disk (the journal flushed,
//     and its name flushed into the folder) before any byte of the file
//     changes: before a block is written and before the file grows.  It
//     goes with the first batch of images (rule 2), under the same flush.
//     Blocks added by the run are held in memory and reach the file when
//     the held run is full or at the close, so growth alone rarely needs
//     the header before the close.
//  2. Before a block that lay inside that length is first written, its old
//     image goes to the journal, which is flushed before the block is
//     written.  Images go in batches: the block being written, every other
//     block of the file in the cache that lies inside that length, changed
//     or not (a block read is likely to be changed), and block 0 of a
//     grouped file, one flush for all of them.  A run may announce the
//     chains it is about to change (blk_journal_chains): their blocks and
//     the free chain's are saved in one such batch ahead of time.  Each
//     block is saved once per opening; blocks added by the run need no
//     image.
//  3. The journal only grows; a batch is flushed before any of its blocks
//     is written.  So every block the file holds changed is saved in the
//     journal's whole, flushed front; a record beyond the first one that is
//     cut short or fails its check belongs to a batch whose blocks were
//     never written, and it and everything after it are ignored.
//  4. At a clean close the file's blocks and header are written and the
//     file is flushed; then the journal is removed and its removal flushed
//     into the folder (the commit point), and only then is the file
//     closed, so its lock is held throughout: no other program can find
//     the journal of a finished run.  A close that failed (clos_blk -1)
//     keeps the journal, and so does every file open at a fatal error:
//     nothing more of the run is written, and the next opening takes it
//     back.
//     blk_commit makes the same commit point in the middle of an opening,
//     keeping the lock; the next change starts a new journal (rule 1).
//  5. An opening first checks, with its lock held, that the path still
//     names the file it opened (device and inode), else it opens again.
//     One that finds a journal takes the interrupted run back under the
//     exclusive lock (so only one program ever does it), looking for the
//     journal again once it holds that lock, before it reads block 0: the
//     saved images are written back (block 0 last, under a flush of its
//     own), the file is cut to the saved length and flushed, and then the
//     journal is removed and the folder flushed.  Done again after a crash
//     in the middle, it gives the same file.  A read-only opening gives up
//     its shared lock (a lock is never changed in place), does it through
//     an opening for writing of its own, and then opens afresh; when it
//     may not write the file, or another reader holds it, it refuses
//     (journal, locked).  Only the journal's own file is taken back: the
//     journal names the file's device and inode, and the run marks the
//     file's block 0 with the journal's number before its first change.
//     A journal of another file (the file removed and made anew, or an
//     older copy put back in place) is left alone and never applied
//     (stale_journal), unless taking it back would change nothing: then
//     it goes.
//     A journal without a sound header was cut short before the file was
//     touched, and is removed unused, unless it is not one of ours at all
//     (then the opening refuses: journal).
//  6. A new file is made whole under a name of its own beside the path,
//     flushed, and then put in place in one step (crea_blk).
//
// Journal layout, little-endian:
//   header, 64 bytes:  0 "BLKJRNL1"; 8 version (u32, 2); 12 nonce (u32, this
//                      journal's own number); 16 the file's length at the
//                      opening (signed 64); 24 block size (u32, 512);
//                      28 the run's mark in block 0 of the file, at its
//                      offset 508 (u32; 0: none, a plain file or a long
//                      identification text); 32 the file's device (u64);
//                      40 its inode (u64); 48..59 zero; 60 CRC-32 of
//                      bytes 0..59.  (Version 1, from before: 32 bytes,
//                      the CRC at 28, no identity; still taken back.)
//   records, 520 bytes each, in the order saved: 0 block number (signed
//                      32); 4 the block's old image (512 bytes; a part block
//                      at the end of the file with zeros behind it);
//                      516 CRC-32 of the nonce (u32) followed by bytes 0..515
//
// The store's policy, chosen by each program once at start-up, sets its
// cache room, how the files are closed when the program ends, and whether
// its memory goes through the allocation trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blockstore/block_format.h"

// ---- Policy ----------------------------------------------------------------
// What a program chooses of the store's behaviour, before its first open.
struct BlkPolicy {
  // The cache limit blk_limit starts from.
  int cache_limit = 32767;
  // The cache holds cache_limit + 1 blocks before it evicts, rather than
  // cache_limit.
  bool hold_one_more = false;
  // The closing of all files is registered to run at program exit (at the
  // first open), and the store's own end of the program goes through that
  // exit.  Otherwise exit_blk and a fatal error close every file first, and
  // a write-back that fails while all files close lets the closing go on
  // (the program then ends with code 1, never 0).
  bool close_at_exit = false;
  // Headers, cache records and work blocks come from the allocation trace
  // (trace.h) rather than straight from the heap.
  bool traced_memory = false;

  // The two policies in use.  roomy: a cache of up to 32767 blocks, plain
  // memory, the files closed by the program's own end.  lean: a cache of
  // 251 blocks (limit 250, one more held), the allocation trace, the
  // closing registered at exit.
  static constexpr BlkPolicy roomy() { return BlkPolicy{}; }
  static constexpr BlkPolicy lean() { return BlkPolicy{250, true, true, true}; }
  friend constexpr bool operator==(const BlkPolicy&, const BlkPolicy&) = default;
};
// Also sets blk_limit to the policy's cache_limit.  The store starts roomy.
void set_blkpolicy(const BlkPolicy& policy);
const BlkPolicy& blkpolicy();

// ---- Files -------------------------------------------------------------------
// The fields of block 0 as the file stores them (offsets in block_format.h).
struct BlkStored {
  uint8_t kind = blkfmt::kKindPlain;  // kKindGrouped or kKindPlain
  uint8_t dirty = 0;       // a changed block of this file has been written back (its value on disk means nothing)
  int32_t nblocks = 0;     // blocks in the file, block 0 included
  int16_t modulo = 0;
  int16_t separation = 0;
  int32_t freehead = 0;    // first block of the free chain, 0 = empty
  char name[blkfmt::kHdrNameSize] = {};    // at most 81 bytes of the path, NUL-terminated
  char ident[blkfmt::kHdrIdentSize] = {};  // identification text written at creation
};

// The in-memory copy of block 0, kept from open to close: the stored fields
// and, apart from them, what lives in memory only.  The layers above read
// modulo, separation, name and path; the store maintains the rest.
struct BlkHeader : BlkStored {
  std::string path;        // the whole path the file was found under
  int fd = -1;             // the system's descriptor
  int64_t length = 0;      // the file's length in bytes: taken at open, kept by the extensions
  bool read_only = false;  // opened for reading only (a shared lock)
};

// Field-by-field conversion between the header block and the record.
void encode_header(const BlkStored& h, uint8_t out[blkfmt::kBlockSize]);
void decode_header(const uint8_t in[blkfmt::kBlockSize], BlkStored* h);

enum class BlkMode { read_write, read_only };

// Creates (or empties) a block file from the caller's template: kind 1
// with modulo and separation, or kind 0 with nblocks.  1 when written
// completely, else 0: also, before anything is changed, for a file of
// 4,194,304 blocks or more (its blocks could not be read back), for
// something that is not a regular file, and for a file in use by another
// program.  The new file takes the path only complete and flushed; a
// failed creation leaves the path as it was (a crash may leave the unused
// new file, ".NAME.XXXXXX", beside it).
int crea_blk(const char* path, BlkHeader* tmpl);
// Creates a new block file where nothing stands yet, readable and writable
// by its owner only: never through an existing name or a symbolic link.
// 1 when written completely; 0 when something already stands at the path
// (a directory apart); -1 when it could not be created or written, and
// then nothing of it is left.
int crea_blk_new(const char* path, BlkHeader* tmpl);
// Opens an existing block file, searching the current directory and the
// search variable's directories for a bare name (a path holding a "/" is
// tried as it stands).  Handle 0..19 (a slot of the store's own table), or
// -1, with the reason in blk_open_error().  A FIFO or device is never
// opened, so an open never waits.  A file that is there but in use ends
// the search.  A file without a valid grouped header opens as a plain
// file, provided its length is whole blocks.  Every policy honours the mode.
// `name` gets at most 81 bytes of the path found; `path` keeps all of it.
int open_blk(const char* path, BlkMode mode);
int open_blk_rw(const char* path);
int open_blk_ro(const char* path);
enum class BlkOpenError { none, missing, not_regular, directory, locked, no_slot, unreadable, journal, stale_journal };
BlkOpenError blk_open_error();  // why the last open_blk failed
//   missing      nothing of that name (a directory on the way included)
//   not_regular  a FIFO, device or socket
//   directory    a directory
//   locked       in use by another program (a lock that conflicts)
//   no_slot      all twenty slots in use
//   unreadable   no access, block 0 not whole, or a length that is not whole blocks
//   journal      an interrupted run must be taken back first and this opening
//                cannot do it (a reader that may not write the file, a journal
//                that cannot be read or is not ours, a roll-back that failed)
//   stale_journal the journal beside the file was made for another file: one
//                since removed or replaced under that name, or an older copy
//                put back in its place.  It is left as it is, never applied;
//                crea_blk and crea_blk_new refuse to make a file beside it.
// The reason in words, for the tools' messages.
const char* blk_open_reason(BlkOpenError why);
// Writes back and drops the file's cached blocks, rewrites a dirty header
// (never over block 0 of a plain file, which is data), flushes a writable
// file to the disk, closes it and empties its slot.  1 when all of that
// went well; -1 when the header could not be written, the flush or the
// close failed, or (without close_at_exit, while closing all) a block was
// lost: the file is closed and its slot empty all the same, but what it
// holds on disk may be incomplete.  0 for an empty slot.
int clos_blk(int handle);
// The commit point of a clean close without the close: the file's changed
// blocks, held extensions and header are written and flushed, then the
// journal is removed and its removal flushed, while the lock stays held and
// the blocks stay cached.  What the file holds now survives a crash; the
// next change starts a new journal (with a mark of its own in block 0), so
// a crash or a failed close after it takes back only what came after the
// commit.  1 done (also for a read-only file); -1 when something of it
// failed or a fatal error was met: then, as after a fatal error, nothing
// more is written, the journal stays for the next opening to take the run
// back, and the file is closed and its slot empty.  0 for an empty slot.
int blk_commit(int handle);
// A file that no one relies on until it is complete (a scratch file that
// takes another file's place only after a clean close, and is removed
// otherwise) is written without a journal: called right after its
// opening, before any change.  Its flush at close stays.  Its new blocks
// are held in memory and written at the close (up to 64 MB of them; past
// that, in runs), so blocks it changes again cost no transfer each.
void blk_unjournaled(int handle);
void clos_all();                 // closes every open file, once per run
void exit_blk(int code);         // closes all and exits; returns if closing is under way
                                 // (a file not closed cleanly, clos_blk -1, turns code 0 into 1)
void set_blkenv(const char* name);  // names the variable that lists search directories
BlkHeader* blk_hdr(int handle);  // header of an open file, nullptr for an empty slot

// A run that knows which chains it is about to change announces them: the
// blocks of each chain from the given first block on, and those of a
// grouped file's free chain, go to the journal now (with its header when
// it is not yet made), under one flush, so that their later write-backs
// need no flush of their own.  Only a saving: without it every block is
// still saved before it is written.  At most 4096 images per call.  1
// done (or nothing to do: no journal), 0 the journal could not be written
// (nothing counts as saved).
int blk_journal_chains(int handle, const int32_t* first, int n);

// ---- Cache -------------------------------------------------------------------
void set_blklimit(int limit);    // the cache limit; the store lowers it when memory runs out
int blklimit();
uint8_t* get_blk(int handle, int32_t block);   // for reading
uint8_t* upd_blk(int handle, int32_t block);   // for changing: written back when evicted
uint8_t* scan_blk(int handle, int32_t block);  // for a pass along a chain: evicted first
// Copies the block as it stands into dst (512 bytes), for a pass that
// reads a few bytes of many blocks once: from the cache when the block is
// there (a change not yet written included), else from the file without
// taking it into the cache, so nothing is evicted and every pointer
// obtained before stays valid.  A block that cannot be read is the read
// fatal error.
void peek_blk(int handle, int32_t block, uint8_t* dst);
[[noreturn]] void zero_blk();    // fatal: a chain walk met a link to block 0
// The head of a block (its links and state), for a walk that only passes
// the block on its way along a chain.  A cached block gives its head as it
// stands and counts as used, as with scan_blk; any other block's head is
// read from the file without the block being loaded, so nothing leaves the
// cache and every pointer obtained before stays valid.  A block that
// cannot be read is the read fatal error, as for the calls above.
struct BlkHead {
  int32_t next = 0;
  int32_t prev = 0;
  int32_t state = 0;
};
BlkHead head_blk(int handle, int32_t block);
// The heads of all the file's blocks as they stand, indexed by block
// number (block 0, the header, has none: its entry is 0): read in one pass from the front of the file, many blocks a
// transfer, those of cached blocks (changes not yet written included)
// from the cache.  False, with nothing given, when the file holds
// appended blocks not yet written, the memory (12 bytes a block) is
// refused or a transfer failed: the caller then uses head_blk.
bool peek_heads(int handle, std::vector<BlkHead>* heads);
// For a read-only file about to be walked whole: reads the heads of all
// its blocks in one pass from the front of the file, many blocks a
// transfer, so that the walks' head_blk calls then answer from memory
// until the file is closed (no program changes the file while this one
// holds its shared lock).  True when they were read; false, with nothing
// kept, for a writable file or an empty slot, when the memory for them
// (12 bytes a block) is refused, or when a transfer failed: head_blk then
// reads each head from the file as it is met, and a block that cannot be
// read is the read fatal error where the walk meets it.
bool blk_read_heads(int handle);
// For a read-only file about to be read whole (every item copied out of
// it): reads all its blocks into memory in one transfer, and from then on
// until the close every request for one of them answers from that memory,
// without the cache.  True when held; false for a writable file, an empty
// slot, a file of more than 64 MB of blocks, memory refused or a transfer
// that failed: the file is then read block by block as before.
bool blk_hold_whole(int handle);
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
// The hooks for tests and benchmarks are in blockstore/testing/blk_testing.h;
// this one stays here too for the tests of the layers above.
void blk_reset_for_test();
