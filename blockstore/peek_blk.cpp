// peek_blk.cpp - a block's bytes for a pass that reads few bytes of many
// blocks once and changes nothing (the Item File's whole-file check).
//
// A block the cache holds is copied from there, so a change not yet
// written is seen as it stands.  Any other block comes straight from the
// file (its view, or one positioned transfer) and is not taken into the
// cache: such a pass evicts none of the working blocks and keeps nothing
// it will not read again.
#include <cstring>

#include "blockstore/blk_internal.h"

void peek_blk(int handle, int32_t block, uint8_t* dst) {
  if (const BlkBuf* b = find_blk(handle, block)) {
    std::memcpy(dst, b->data, blkfmt::kBlockSize);
    return;
  }
  if (!xfer_read(handle, block, dst)) blk_fatal(BlkFatal::read, handle, block);
  ++blk_state().disk_reads;
}
