// itm_walk.cpp - the bounded walk over the records of a group, and the
// visit of every item of a file built on it.
//
// How many stream bytes a record takes (its name, one byte a character
// and one for the empty name, the length field and the data) is the
// format's own rule, itmfmt::record_bytes; their sum over a walk is what
// the loop rule bounds.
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
  if (w->pos.block < 1 || peek_itm(&w->pos) == itmfmt::kEndMark) {
    itm::raw_use(&w->pos);
    if (size > 0) name[0] = '\0';
    *length = 0;
    return false;
  }
  w->name_chars = getn_itm(&w->pos, name, size) - 1;
  *length = getl_itm(&w->pos);
  // A negative length, or more bytes than the whole file holds: the stream
  // is damaged or its chain loops (the check comes before the data is
  // passed, so no offset sum can overflow).
  if (*length < 0) zero_blk();
  const int64_t record = itmfmt::record_bytes(w->name_chars, *length);
  if (w->walked + record > w->limit) zero_blk();
  w->walked += record;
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
