// itm_walk.cpp - the bounded walk over the records of a group.
#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"

void walk_group(GroupWalk* w, int handle, int32_t group) {
  w->pos = ITEMPOS{};
  w->pos.handle = static_cast<int16_t>(handle);
  w->pos.block = group_start(handle, group);
  w->pos.offset = 0;
  w->pos.length = 0;
  w->pos.position = 0;
  w->walked = 0;
  w->limit = itm_stream_bound(handle);  // the item layer's loop rule
}

bool walk_item(GroupWalk* w, char* name, int size, int32_t* length) {
  if (peek_itm(&w->pos) == 0) return false;
  int k = getn_itm(&w->pos, name, size);
  w->name_chars = k - 1;
  w->walked += k;
  *length = getl_itm(&w->pos);
  w->walked += 4;
  // A negative length, or more bytes than the whole file holds: the stream
  // is damaged or its chain loops (the check comes before the data is
  // passed, so no offset sum can overflow).
  if (*length < 0 || w->walked + *length > w->limit) zero_blk();
  w->walked += *length;
  return true;
}
