// itemfile.h - named, variable-length items in a hashed block file.
//
// An Item File is a grouped block file.  A name hashes to one of Modulo
// groups; group g is the chain that starts at block g x Separation + 1, and
// its items lie back to back in the payloads of that chain (the group's
// stream), ended by one 0x00 end mark.  An item record is its name (bit 7
// set on the last character; the empty name is 0x80), a 4-byte
// little-endian data length, then the data.
//
// Every operation works through a position record, ITEMPOS, that the
// caller owns.  Results: 1 found or done, 0 not found or refused, -1 a bad
// argument.  Reading past the end of a group's chain, a walk back past its
// first block, or a chain that loops, ends the program through the block
// store's fatal zero_blk (exit code 1).  Nothing here prints.
//
// Not re-entrant: the layer keeps one write flag and one 500-byte item
// buffer shared by every file and record.
#pragma once

#include <cstdint>

struct ITEMPOS {
  int16_t handle = -1;   // open Item File (block-store handle)
  int32_t block = 0;     // a block of the group's chain
  int32_t offset = 0;    // payload offset in block; outside 0..499 between calls until norm_pos
  int32_t length = -1;   // data length of the current item; -1 when none (raw use)
  int32_t position = -1; // offset within the current item's data; -1 when none
};

constexpr int kItemNameMax = 500;  // the shared item buffer; longest name + NUL that fits

// ---- Layout --------------------------------------------------------------------
int32_t hash_itm(const char* name, int modulo);  // group of a name, 0..modulo-1
int32_t group_start(int handle, int32_t group);  // first block of a group's chain
ITEMPOS* norm_pos(ITEMPOS* pos);                 // brings offset into 0..499 by walking the chain
uint8_t* addr_pos(ITEMPOS* pos);                 // cached address of the byte at the position
int peek_itm(ITEMPOS* pos);                      // byte at the position; 0 is the end mark
// Reads the name at the position into buf (at most size-1 characters kept,
// the rest passed over), moves past it; length = position = 0.  Returns the
// stored name's length + 1 (1 for the empty name).
int getn_itm(ITEMPOS* pos, char* buf, int size);
int putn_itm(ITEMPOS* pos, const char* name);    // stores a name; length = position = -1

// The loop rule.  A group's stream can never be longer than all the
// payloads of the file: 500 bytes for each of its blocks (nblocks, or the
// blocks its length really holds when a damaged header claims more).  So
// a walk that has passed more stream bytes than that has gone round a
// loop in a damaged chain.  Walkers add up the bytes they pass (name,
// 4-byte length and data of each record) and end with the zero_blk fatal
// beyond the bound; itm_check_walk does that test (and fails a negative
// sum).  A stored length below 0 is damage as well and ends the same way.
int64_t itm_stream_bound(int handle);
void itm_check_walk(int handle, int64_t walked);

// ---- Items -----------------------------------------------------------------------
// Names are 1..499 bytes of 0x01..0x7F; any other name is refused as the
// empty name is.  A file of Modulo 0 (a plain block file) is refused too.
int find_itm(int handle, ITEMPOS* pos, const char* name);  // 1 found, 0 not, -1 bad name/file
int open_itm(int handle, ITEMPOS* pos, const char* name);  // 1 existed, 0 created, -1 bad name/file
// Ends a write sequence: stores `position` as the item's length and packs
// away what was not overwritten.  The record is spent afterwards.  A record
// with no current item (raw use) is refused with -1 and nothing changes.
int32_t clos_itm(ITEMPOS* pos);
int dele_itm(int handle, ITEMPOS* pos, const char* name);  // 1 deleted, 0 not found or bad name
int32_t copy_itm(ITEMPOS* dst, ITEMPOS* src);  // src from its position to its end, then clos_itm(dst)

// Reads and writes move n bytes and return n; a negative n is refused
// with -1.  Reads do not stop at the item's end: past it they read the
// bytes that follow in the group's stream.
int32_t read_itm(ITEMPOS* pos, void* buf, int32_t n);        // n bytes; no length check
int32_t writ_itm(ITEMPOS* pos, const void* buf, int32_t n);  // grows the item as needed
// Mode 0 from the start, 1 relative, 2 from the end.  1 moved; 0 refused
// and nothing changed: no current item, another mode, or a new position
// outside 0..length (so mode 0 refuses offset < 0 or > length, mode 2
// offset > 0 or < -length).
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
// The one walk over the records of a group, for every reader that needs
// them all (the resizer's report and copy, tests, the history tools).
// A walk over the items of one group, in stored order.
// A damaged file cannot make it run away: a stored length below 0, or a
// group stream longer than all the payload bytes of the file (nblocks x 500,
// so the chain must loop), ends the program through the block store's fatal
// zero_blk, exit code 1 (the item layer's rule, itm_stream_bound).
struct GroupWalk {
  ITEMPOS pos;          // addresses the next record, or the data after walk_item
  int64_t walked = 0;   // stream bytes of this group passed so far
  int64_t limit = 0;    // payload bytes of the whole file
  int64_t name_chars = 0;  // characters of the last name read, whether or not all fitted
};

// Puts the walk at the first byte of the group's stream.
void walk_group(GroupWalk* w, int handle, int32_t group);
// At a record: reads its name into name (size bytes, NUL-terminated; a
// longer name is cut, and name_chars tells) and its data length, leaves the
// position at the first data byte and returns true.
// At the end mark: returns false, the position on the end mark.
// Before the next call the caller passes the data: it reads all `length`
// bytes with read_itm, or adds `length` to pos.offset.
bool walk_item(GroupWalk* w, char* name, int size, int32_t* length);

// ---- Test support ------------------------------------------------------------------
void itm_reset_for_test();
