// itm_walk.cpp - the bounded walk over the records of a group, and the
// visit of every item of a file built on it.
//
// Records are read by the layer's one parser (item_record.h); the stream
// bytes they take, summed over a walk, are what the loop rule bounds.
#include <cstring>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_state.h"

bool walk_group(GroupWalk* w, int handle, int32_t group) {
  *w = GroupWalk{};
  w->pos.handle = static_cast<int16_t>(handle);
  w->pos.block = group_start(handle, group);
  w->pos.offset = 0;
  if (w->pos.block < 1) {
    w->pos.block = 0;  // walk_item meets no record
    return false;
  }
  w->limit = itm_stream_bound(handle);  // the item layer's loop rule
  return true;
}

void walk_from(GroupWalk* w, const ITEMPOS& at) {
  *w = GroupWalk{};
  w->pos = at;
  itm::raw_use(&w->pos);
  w->limit = itm_stream_bound(at.handle);
}

bool walk_item(GroupWalk* w, char* name, int size, int32_t* length) {
  ItmRecordParser parser;
  parser.start(name, size);
  ItmRecordParser::Got got = ItmRecordParser::Got::end_mark;
  const uint8_t* p = nullptr;  // the rest of the current block's payload
  size_t n = 0;
  while (w->pos.block >= 1) {
    if (n == 0) {
      p = addr_pos(&w->pos);
      n = static_cast<size_t>(itm::kPayload - w->pos.offset);
    }
    size_t took = 0;
    got = parser.take(p, n, &took);
    p += took;
    n -= took;
    w->pos.offset += static_cast<int32_t>(took);
    if (got == ItmRecordParser::Got::record || got == ItmRecordParser::Got::end_mark) break;
    // A length below 0, or a head that runs on past what the file holds
    // (a name round a loop in a damaged chain).
    if (got == ItmRecordParser::Got::bad_length) zero_blk();
    if (parser.record().head_bytes > w->limit - w->walked) zero_blk();
  }
  if (got == ItmRecordParser::Got::end_mark) {
    itm::raw_use(&w->pos);
    *length = 0;
    return false;
  }
  // More bytes than the whole file holds: the stream is damaged or its
  // chain loops (the check comes before the data is passed, so no offset
  // sum can overflow).
  w->record = parser.record();
  if (w->walked + w->record.bytes() > w->limit) zero_blk();
  w->walked += w->record.bytes();
  *length = w->record.length;
  w->pos.length = *length;
  w->pos.position = 0;
  return true;
}

void walk_pass(GroupWalk* w) {
  if (w->pos.length < 0 || w->pos.position < 0) return;
  itm::add_offset(&w->pos, static_cast<int64_t>(w->pos.length) - w->pos.position);
  w->pos.position = w->pos.length;
}

int32_t list_itm(int handle, const std::function<void(const char*, ITEMPOS*, int32_t)>& visit) {
  const BlkHeader* hdr = blk_hdr(handle);
  if (!hdr || hdr->modulo < 1 || hdr->separation < 1) return -1;
  // A name buffer of its own: a visitor's find_itm uses the shared one.
  char name[itmfmt::kItemBuffer];
  int32_t visited = 0;
  const int32_t modulo = hdr->modulo;
  for (int32_t g = 0; g < modulo; ++g) {
    GroupWalk w;
    walk_group(&w, handle, g);
    int32_t length = 0;
    while (walk_item(&w, name, sizeof name, &length)) {
      ITEMPOS data = w.pos;  // the visitor's copy; the walk keeps its own
      visit(name, &data, length);
      walk_pass(&w);
      ++visited;
    }
  }
  return visited;
}
