// itemfile.h - named, variable-length items in a hashed block file.
//
// An Item File is a grouped block file.  A name hashes to one of Modulo
// groups; group g is the chain that starts at block g x Separation + 1, and
// its items lie back to back in the payloads of that chain (the group's
// stream), ended by one end mark (item_format.h gives the record layout).
// Every data block of the file lies on exactly one chain: a group's or the
// free chain (check_itm_chains verifies it).
//
// Every operation works through a position record, ITEMPOS, that the
// caller owns.  Reading past the end of a group's chain, a walk back past
// its first block, or a chain that loops, ends the program through the
// block store's fatal zero_blk (exit code 1).  Nothing here prints.
//
// Results, one convention per family:
//   look-ups and changes by name (find_itm, open_itm, dele_itm):
//       1 found or done, 0 not found (open_itm: created), -1 a bad name or
//       a handle that is no open Item File (dele_itm: 0 for those too);
//   closing (clos_itm, copy_itm): the item's stored length, 0 or more;
//       -1 when the record has no current item and nothing changed;
//   transfers (read_itm, writ_itm, gets_itm, puts_itm): bytes moved;
//       -1 for a negative count;
//   moves and tests (seek_itm, eof_itm, more_itm, fits_itm): 1 yes, 0 no;
//   whole-file visits (list_itm): items visited, -1 for a bad handle.
//
// Not re-entrant: the layer keeps one write flag and one 500-byte item
// buffer shared by every file and record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "itemfile/item_format.h"
#include "itemfile/item_record.h"

struct ITEMPOS {
  int16_t handle = -1;   // open Item File (block-store handle)
  int32_t block = 0;     // a block of the group's chain
  int32_t offset = 0;    // payload offset in block; outside 0..499 between calls until norm_pos
  int32_t length = -1;   // data length of the current item; -1 when none (raw use)
  int32_t position = -1; // offset within the current item's data; -1 when none
};

// A buffer that holds every name this layer stores, with its terminator.
constexpr int kItemNameMax = itmfmt::kItemBuffer;

// ---- Layout --------------------------------------------------------------------
int32_t hash_itm(const char* name, int modulo);  // group of a name, 0..modulo-1
int32_t group_start(int handle, int32_t group);  // first block of a group's chain
// A run about to change the items of these names announces them: their
// groups' chains (and the free chain) go to the file's journal at once,
// under one flush (blk_journal_chains).  Only a saving; 1, or 0 when the
// journal could not be written.
int itm_announce_changes(int handle, const char* const* names, int n);
ITEMPOS* norm_pos(ITEMPOS* pos);                 // brings offset into 0..499 by walking the chain
uint8_t* addr_pos(ITEMPOS* pos);                 // cached address of the byte at the position
int peek_itm(ITEMPOS* pos);                      // byte at the position; 0 is the end mark
// Reads the name at the position into buf (at most size-1 characters kept,
// the rest passed over), moves past it; length = position = 0.  Returns the
// stored name's length + 1 (1 for the empty name); 0, with buf empty and
// the position left alone, at the end mark.
int getn_itm(ITEMPOS* pos, char* buf, int size);
int putn_itm(ITEMPOS* pos, const char* name);    // stores a name; length = position = -1

// The loop rule.  A group's stream can never be longer than all the data
// blocks' payloads: 500 bytes for each block after block 0 (nblocks, or
// the blocks its length really holds when a damaged header claims more).
// So a walk that has passed more stream bytes than that has gone round a
// loop in a damaged chain.  Walkers add up the bytes they pass (name,
// 4-byte length and data of each record, as the stream holds them) and end
// with the zero_blk fatal beyond the bound; itm_check_walk does that test
// (and fails a negative sum).  A stored length below 0 is damage as well
// and ends the same way.
int64_t itm_stream_bound(int handle);
void itm_check_walk(int handle, int64_t walked);

// ---- Items -----------------------------------------------------------------------
// Names are 1..499 bytes of 0x01..0x7F; any other name is refused as the
// empty name is.  A file of Modulo 0 (a plain block file) is refused too.
// find_itm: 1 found, the record on the first data byte (length set,
// position 0); 0 not found, the record on the group's end mark in raw use.
int find_itm(int handle, ITEMPOS* pos, const char* name);  // 1 found, 0 not, -1 bad name/file
int open_itm(int handle, ITEMPOS* pos, const char* name);  // 1 existed, 0 created, -1 bad name/file
// Ends a write sequence: stores `position` as the item's length, packs away
// what was not overwritten, and returns that length.  The record is spent
// afterwards.  A record with no current item (raw use) is refused with -1
// and nothing changes.
int32_t clos_itm(ITEMPOS* pos);
int dele_itm(int handle, ITEMPOS* pos, const char* name);  // 1 deleted, 0 not found or bad name
int32_t copy_itm(ITEMPOS* dst, ITEMPOS* src);  // src from its position to its end, then clos_itm(dst)

// Reads and writes move n bytes and return n; a negative n is refused
// with -1.  Reads do not stop at the item's end: past it they read the
// bytes that follow in the group's stream.
int32_t read_itm(ITEMPOS* pos, void* buf, int32_t n);        // n bytes; no length check
int32_t writ_itm(ITEMPOS* pos, const void* buf, int32_t n);  // grows the item as needed
// Modes itmfmt::kSeekStart, kSeekRelative and kSeekEnd.  1 moved; 0
// refused and nothing changed: no current item, another mode, or a new
// position outside 0..length (so kSeekStart refuses offset < 0 or >
// length, kSeekEnd offset > 0 or < -length).
int seek_itm(ITEMPOS* pos, int32_t offset, int mode);
int getc_itm(ITEMPOS* pos);
int32_t gets_itm(ITEMPOS* pos, char* buf, int32_t size);     // up to and including a 0; bytes consumed
int32_t puts_itm(ITEMPOS* pos, const char* s);               // the string and its 0
int16_t getw_itm(ITEMPOS* pos);
void putw_itm(ITEMPOS* pos, int16_t v);
int32_t getl_itm(ITEMPOS* pos);
void putl_itm(ITEMPOS* pos, int32_t v);
void putc_itm(ITEMPOS* pos, int c);
int eof_itm(const ITEMPOS* pos);              // position >= length
int more_itm(const ITEMPOS* pos);             // position < length
int fits_itm(int n, const ITEMPOS* pos);      // position + n <= length
int32_t left_itm(const ITEMPOS* pos, int32_t n);  // min(length - position, n)

// ---- Walking a group's records ------------------------------------------------
// The one walk over the records of a group, in stored order: the item
// operations use it, and so does every reader that needs them all (the
// resizer's report and copy, list_itm, the history tools).
// A damaged file cannot make it run away: a stored length below 0, or more
// stream bytes than the file's payloads hold (the loop rule above), ends
// the program through the block store's fatal zero_blk, exit code 1.
struct GroupWalk {
  ITEMPOS pos;             // the next record; after walk_item, the item's first data byte
  int64_t walked = 0;      // stream bytes passed since the walk began
  int64_t limit = 0;       // itm_stream_bound of the file
  ItmRecord record;        // the head of the last record read: its name's characters (all of them), length, bytes
};

// Puts the walk at the first byte of the group's stream.  False (and a
// walk that meets no record) for a handle that is no open Item File or a
// group outside 0..Modulo-1.
bool walk_group(GroupWalk* w, int handle, int32_t group);
// Puts the walk at `at`, which addresses the first byte of a record (or
// an end mark) somewhere in a group's stream.
void walk_from(GroupWalk* w, const ITEMPOS& at);
// At a record: reads its name into name (size bytes, NUL-terminated; a
// longer name is cut, and record.name_chars tells) and its data length, leaves
// the position on the first data byte as the current item (length set,
// position 0) and returns true.  At the end mark: returns false, the
// position on the end mark in raw use.
// Before the next call the caller passes the data: it reads it with
// read_itm and calls walk_pass for what it left, or adds `length` to
// pos.offset itself.
bool walk_item(GroupWalk* w, char* name, int size, int32_t* length);
// Moves the position past the rest of the current item's data
// (length - position bytes).
void walk_pass(GroupWalk* w);

// Visits every item of the file, group by group in stored order: its name
// and a record on its first data byte (length set, position 0), which the
// visitor may read through; the walk goes on from where the item ends,
// whatever the visitor did with the record.  The name is valid during the
// call; a name of 500 characters or more (never stored by this layer) is
// passed cut to its first 499.  The visitor may read the file (find_itm
// included) but must not change it.  Returns the items visited, -1 for a
// handle that is no open Item File.
int32_t list_itm(int handle, const std::function<void(const char* name, ITEMPOS* data, int32_t length)>& visit);

// ---- The whole-file chain check ---------------------------------------------------
// Every data block lies on exactly one chain: a group's chain, from its
// first block g x Separation + 1, or the free chain, from the header's
// freehead.  Along a chain each block's prev names the block before it
// (0 for the first), group blocks have state 0 and free blocks -1.  A
// block on no chain, on two chains, a link outside the file or a back link
// that does not match is damage; so is a file whose length is not whole
// blocks or whose header counts other blocks than it holds.  A zeroed
// block (the hole a crash leaves) breaks the back link of the block before
// it and strands the blocks behind it, so it is found unless it was the
// only block of its group.
enum class ItmFault {
  not_item_file,  // the handle is no open Item File; nothing else was checked
  file_length,    // value: the file's length in bytes, not whole blocks
  block_count,    // value: the header's block count; expected: the blocks in the file
  outside,        // a link from block `from` (0: the header) to `value`, outside the file
  met_twice,      // a link from block `from` (0: the header) to `value`, already on a chain
  back_link,      // block `value`, reached from `from`, links back to `found` instead
  state,          // block `value` has state `found`, not `expected`
  no_chain,       // blocks `value` to `last` lie on no chain
};
struct ItmFinding {
  ItmFault fault = ItmFault::not_item_file;
  int32_t chain = -1;     // the group walked, or -1 for the free chain (or none)
  int64_t from = 0;       // the block the link was read from; 0 for the header
  int64_t value = 0;      // the block (or count, or length) the finding is about
  int64_t found = 0;      // back_link: the prev it holds; state: the state it holds
  int64_t expected = 0;   // state, block_count: what a sound file holds
  int64_t last = 0;       // no_chain: the last block of the run
};
struct ItmChainCheck {
  std::vector<ItmFinding> findings;  // the first ones found, at most the limit asked for
  int64_t total = 0;                 // all found
  // One per group: its chain was followed to its end without leaving the
  // file or meeting a block already met, so its records can be walked.
  std::vector<bool> chain_whole;
  bool sound() const { return total == 0; }
};
// Reads the head of every block of the open file once (in one pass,
// without loading the blocks, so the cache keeps its working blocks) and
// keeps a bit a block: time and memory grow
// with the file, and a damaged chain cannot make it loop.  Changes
// nothing, prints nothing.  A block the store cannot read is its fatal
// error as ever.
// With `order`, every whole group's chain is kept as well: group g's
// blocks, first to last, are order->blocks[order->first[g]] up to
// order->blocks[order->first[g + 1]] (first has Modulo + 1 entries; a
// group whose chain is not whole keeps none).
struct ItmChainOrder {
  std::vector<int32_t> blocks;
  std::vector<size_t> first;
};
ItmChainCheck check_itm_chains(int handle, size_t max_findings = 64, ItmChainOrder* order = nullptr);
// One line describing a finding, without a line end ("block 9 of group 2
// links back to block 0, not 8").
std::string itm_finding_text(const ItmFinding& f);

// ---- Test support ------------------------------------------------------------------
void itm_reset_for_test();
