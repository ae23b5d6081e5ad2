// itm_ops.cpp - item operations: find, create, read, write, close, delete.
//
// What always holds (the whole-file check in the tests verifies 1 to 4
// after every close):
//
//  1. Outside a write sequence a group's stream is its records back to
//     back, each name, 4-byte length, data, then one end mark; no holes,
//     no deleted markers.  Between the first write and clos_itm the current
//     item's stored length is stale and the caller's `length` (which may
//     include slack) is the authority.
//  2. A group's first block is never freed: it always holds at least the
//     end mark.
//  3. After every pack the group's chain ends with the block that holds
//     its end mark; the blocks behind it are on the free chain.  Only a
//     group's spare blocks from creation (Separation > 1) may stand behind
//     the end mark before its first pack.
//  4. A new item is appended where the end mark stood; items keep the
//     order in which they were added.
//  5. Growing an item in the middle of a group moves no other record:
//     whole blocks are inserted behind the block b that holds the byte
//     after the item's data, and b's payload is copied into the last of
//     them, so every following byte stands a whole number of payloads
//     later.  clos_itm removes the slack by one pack.
//  6. pack_itm copies forward with the destination before the source, so
//     the overlapping move is safe.
//  7. The write flag is set only while bytes are stored and is clear again
//     when every operation returns.
//  8. Walks over a damaged file end: a stored length below 0, an offset
//     sum beyond 32 bits, or a walk over more stream bytes than the file
//     holds payload bytes (the loop rule, itm_stream_bound) ends with the
//     zero_blk fatal.  Every walk over records is the one in itm_walk.cpp.

#include <algorithm>
#include <cstring>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_index.h"
#include "itemfile/itm_state.h"

using itm::item_file;
using itm::kPayload;
using itm::raw_use;
using itm::valid_name;
using itm::state;
using itmfmt::kItemBuffer;
using itmfmt::kLengthSize;

namespace {

// Makes room for a write of n bytes at the position.
void grow_itm(ITEMPOS* pos, int32_t n) {
  if (pos->length < 0) return;  // raw use never grows
  int64_t left = static_cast<int64_t>(pos->length) - pos->position;
  if (left >= n) return;        // the write only overwrites the item's own data
  norm_pos(pos);
  ITEMPOS t = *pos;
  itm::add_offset(&t, left);    // the byte just behind the item's data
  int64_t extra = n - left;
  const int handle = pos->handle;

  if (peek_itm(&t) == itmfmt::kEndMark) {
    // The last item of its group: only the end mark moves.
    if (pos->length + extra > INT32_MAX) zero_blk();
    pos->length += static_cast<int32_t>(extra);
    int32_t room = kPayload - t.offset;
    itm::add_offset(&t, extra);
    if (t.offset >= kPayload && extra - room > 0) {
      for (int64_t k = (extra - room + kPayload - 1) / kPayload; k > 0; --k)
        if (!add_blk(handle, t.block)) zero_blk();
    }
    raw_use(&t);
    putc_itm(&t, itmfmt::kEndMark);  // the old end mark is now a data byte
    return;
  }

  // Other records follow: grow by whole payloads.
  extra = ((extra - 1) / kPayload + 1) * kPayload;
  if (pos->length + extra > INT32_MAX) zero_blk();
  itm::add_offset(&t, extra);
  pos->length += static_cast<int32_t>(extra);
  const int32_t b = t.block;
  for (int64_t k = extra / kPayload; k > 0; --k)
    if (!add_blk(handle, b)) zero_blk();
  norm_pos(&t);  // the last inserted block in chain order, same payload offset
  const uint8_t* from = get_blk(handle, b);
  uint8_t* to = upd_blk(handle, t.block);  // `from` survives this one request
  memcpy(blkfmt::payload(to), blkfmt::payload(from), kPayload);
}

// Moves every record from src down to dst, writes the end mark behind
// them and frees the blocks after the one that holds it.
void pack_itm(ITEMPOS* dst, ITEMPOS* src) {
  raw_use(dst);
  GroupWalk w;
  walk_from(&w, *src);
  int32_t len = 0;
  while (walk_item(&w, state.buf, kItemBuffer, &len)) {
    putn_itm(dst, state.buf);
    putl_itm(dst, len);
    for (int32_t left = len; left > 0;) {
      int32_t piece = std::min(left, kItemBuffer);
      read_itm(&w.pos, state.buf, piece);
      writ_itm(dst, state.buf, piece);
      left -= piece;
    }
  }
  putc_itm(dst, itmfmt::kEndMark);
  dst->offset -= 1;
  norm_pos(dst);
  int32_t next = blkfmt::blk_next(get_blk(dst->handle, dst->block));
  if (next != 0) free_blk(dst->handle, next);
}

}  // namespace

int find_itm(int handle, ITEMPOS* pos, const char* name) {
  if (state.index && state.index->handle() == handle) return state.index->find(name, pos);
  if (!valid_name(name)) return -1;
  BlkHeader* hdr = item_file(handle);
  if (!hdr) return -1;
  GroupWalk w;
  walk_group(&w, handle, hash_itm(name, hdr->modulo));
  const size_t want = strlen(name);
  int32_t len = 0;
  while (walk_item(&w, state.buf, kItemBuffer, &len)) {
    if (static_cast<size_t>(w.record.name_chars) == want && strcmp(state.buf, name) == 0) {
      *pos = w.pos;  // the first data byte, length set, position 0
      norm_pos(pos);
      return 1;
    }
    walk_pass(&w);
  }
  *pos = w.pos;  // the end mark, in raw use
  return 0;
}

int open_itm(int handle, ITEMPOS* pos, const char* name) {
  int r = find_itm(handle, pos, name);
  if (r != 0) return r;
  // At the end mark, in raw use: name, length 0, a new end mark.
  putn_itm(pos, name);
  putl_itm(pos, 0);
  putc_itm(pos, itmfmt::kEndMark);
  pos->offset -= 1;  // the new item's data goes where the end mark is
  pos->length = 0;
  pos->position = 0;
  return 0;
}

int32_t clos_itm(ITEMPOS* pos) {
  if (pos->length < 0 || pos->position < 0) return -1;  // no current item: nothing to close
  norm_pos(pos);
  const int32_t stored = pos->position;
  ITEMPOS t = *pos;
  itm::add_offset(&t, -(static_cast<int64_t>(stored) + kLengthSize));
  raw_use(&t);
  putl_itm(&t, stored);  // the stored length field
  if (pos->length > stored) {  // old data or slack behind the written bytes
    t = *pos;
    itm::add_offset(&t, static_cast<int64_t>(pos->length) - stored);
    pack_itm(pos, &t);
  }
  return stored;
}

int dele_itm(int handle, ITEMPOS* pos, const char* name) {
  if (find_itm(handle, pos, name) < 1) return 0;
  ITEMPOS t = *pos;  // the first data byte
  // Back over the length field and the name to the record's first byte.
  itm::add_offset(pos, -(itmfmt::name_bytes(static_cast<int64_t>(strlen(name))) + kLengthSize));
  itm::add_offset(&t, t.length);  // the byte after the item
  pack_itm(pos, &t);
  return 1;
}

int32_t copy_itm(ITEMPOS* dst, ITEMPOS* src) {
  while (more_itm(src)) {
    int32_t k = left_itm(src, kItemBuffer);
    read_itm(src, state.buf, k);
    writ_itm(dst, state.buf, k);
  }
  return clos_itm(dst);
}

int32_t read_itm(ITEMPOS* pos, void* buf, int32_t n) {
  if (n < 0) return -1;
  uint8_t* out = static_cast<uint8_t*>(buf);
  for (int32_t done = 0; done < n;) {
    const uint8_t* p = addr_pos(pos);  // walks on when a payload is used up
    int32_t k = std::min(n - done, kPayload - pos->offset);
    memcpy(out + done, p, k);
    done += k;
    pos->offset += k;
  }
  pos->position += n;
  return n;
}

int32_t writ_itm(ITEMPOS* pos, const void* buf, int32_t n) {
  if (n < 0) return -1;
  itm::changing(pos->handle);
  grow_itm(pos, n);
  state.writing = 1;
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  for (int32_t done = 0; done < n;) {
    uint8_t* p = addr_pos(pos);  // walks on, appending a block at the chain's end
    int32_t k = std::min(n - done, kPayload - pos->offset);
    memcpy(p, in + done, k);
    done += k;
    pos->offset += k;
  }
  if (pos->length >= 0) pos->position += n;
  state.writing = 0;
  return n;
}

int seek_itm(ITEMPOS* pos, int32_t offset, int mode) {
  if (pos->length < 0) return 0;  // no current item
  const int64_t len = pos->length;
  const int64_t old = pos->position;
  int64_t now;
  switch (mode) {
    case itmfmt::kSeekStart: now = offset; break;
    case itmfmt::kSeekRelative: now = old + offset; break;
    case itmfmt::kSeekEnd: if (offset > 0) return 0; now = len + offset; break;
    default: return 0;
  }
  if (now < 0 || now > len) return 0;
  itm::add_offset(pos, now - old);
  pos->position = static_cast<int32_t>(now);
  norm_pos(pos);
  return 1;
}

int getc_itm(ITEMPOS* pos) {
  int c = *addr_pos(pos);
  pos->offset += 1;
  pos->position += 1;
  return c;
}

int32_t gets_itm(ITEMPOS* pos, char* buf, int32_t size) {
  int64_t bound = -1;  // taken only for a string longer than a payload
  int64_t consumed = 0;
  int32_t kept = 0;
  for (bool done = false; !done;) {
    const uint8_t* p = addr_pos(pos);
    int32_t k = 0;
    while (pos->offset + k < kPayload) {
      uint8_t c = p[k++];
      if (kept < size - 1) buf[kept++] = static_cast<char>(c);
      if (c == 0) {
        done = true;
        break;
      }
    }
    pos->offset += k;
    consumed += k;
    if (consumed > kPayload) {  // no 0 anywhere: round a loop
      if (bound < 0) bound = itm_stream_bound(pos->handle);
      if (consumed > bound) zero_blk();
    }
  }
  if (size > 0) buf[std::min(kept, size - 1)] = '\0';
  pos->position += static_cast<int32_t>(consumed);
  return static_cast<int32_t>(consumed);
}

int32_t puts_itm(ITEMPOS* pos, const char* s) {
  return writ_itm(pos, s, static_cast<int32_t>(strlen(s) + 1));
}

int16_t getw_itm(ITEMPOS* pos) {
  uint8_t b[2];
  read_itm(pos, b, 2);
  return blkfmt::load_i16(b);
}

void putw_itm(ITEMPOS* pos, int16_t v) {
  uint8_t b[2];
  blkfmt::store_i16(b, v);
  writ_itm(pos, b, 2);
}

int32_t getl_itm(ITEMPOS* pos) {
  uint8_t b[4];
  read_itm(pos, b, 4);
  return blkfmt::load_i32(b);
}

void putl_itm(ITEMPOS* pos, int32_t v) {
  uint8_t b[4];
  blkfmt::store_i32(b, v);
  writ_itm(pos, b, 4);
}

void putc_itm(ITEMPOS* pos, int c) {
  uint8_t b = static_cast<uint8_t>(c);
  writ_itm(pos, &b, 1);
}

int eof_itm(const ITEMPOS* pos) { return pos->position >= pos->length ? 1 : 0; }
int more_itm(const ITEMPOS* pos) { return pos->position < pos->length ? 1 : 0; }

int fits_itm(int n, const ITEMPOS* pos) {
  return static_cast<int64_t>(pos->position) + n <= pos->length ? 1 : 0;
}

int32_t left_itm(const ITEMPOS* pos, int32_t n) {
  int64_t left = static_cast<int64_t>(pos->length) - pos->position;
  return static_cast<int32_t>(std::min<int64_t>(left, n));
}
