// itm_state.h - the Item File layer's own state and shared helpers.
//
// Private to the layer: only its own units compile with ITEMFILE_INTERNAL,
// so an include from anywhere else fails to build.
#pragma once

#ifndef ITEMFILE_INTERNAL
#error "itm_state.h belongs to the Item File layer; use itemfile/itemfile.h"
#endif

#include <cstdint>

#include "blockstore/block_format.h"
#include "itemfile/item_format.h"
#include "itemfile/itemfile.h"

#include "itemfile/itm_index.h"

struct BlkHeader;

namespace itm {

constexpr int kPayload = blkfmt::kPayloadSize;  // stream bytes per block of a group's chain

// The layer's process-wide state, one record.
struct State {
  // Set only while bytes are stored: addr_pos then takes blocks with
  // upd_blk, and norm_pos may append a block behind a chain's last one.
  uint8_t writing = 0;
  // Shared by every operation: names read while searching or moving
  // records, and the transfer buffer for data moved in pieces.
  char buf[itmfmt::kItemBuffer] = {};
  // The index find_itm answers through for its file (ItmIndexScope).
  ItmIndex* index = nullptr;
};
extern State state;

// 1 to 499 characters of 0x01..0x7F: the names this layer takes.
bool valid_name(const char* name);
// The header of an open Item File, or nullptr for an empty slot or a
// plain block file (Modulo or Separation 0).
BlkHeader* item_file(int handle);
// Before bytes of the file change: the index in use for it forgets its
// positions.
inline void changing(int handle) {
  if (state.index && state.index->handle() == handle) state.index->forget();
}

// offset += delta, or the zero_blk fatal when the sum leaves 32 bits
// (a stored length that cannot belong to a sound file).
void add_offset(ITEMPOS* pos, int64_t delta);

// The record no longer names a current item (length = position = -1).
inline void raw_use(ITEMPOS* pos) {
  pos->length = -1;
  pos->position = -1;
}

}  // namespace itm
