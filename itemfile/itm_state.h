// itm_state.h - the Item File layer's own state and shared helpers (private).
#pragma once

#include <cstdint>

#include "blockstore/block_format.h"
#include "itemfile/itemfile.h"

namespace itm {

constexpr int kPayload = blkfmt::kPayloadSize;  // stream bytes per block of a group's chain
constexpr int kItemBuf = 500;  // one payload: names while searching or moving, data in pieces
constexpr int32_t kLengthSize = 4;  // the stored data length, 32-bit little-endian
constexpr uint8_t kEndMark = 0x00;  // ends a group's stream; no record starts with 0
constexpr uint8_t kLastChar = 0x80; // bit 7 marks a name's last character

// The layer's process-wide state, one record.
struct State {
  // Set only while bytes are stored: addr_pos then takes blocks with
  // upd_blk, and norm_pos may append a block behind a chain's last one.
  uint8_t writing = 0;
  // Shared by every operation: names read while searching or moving
  // records, and the transfer buffer for data moved in pieces.
  char buf[kItemBuf] = {};
};
extern State state;

// offset += delta, or the zero_blk fatal when the sum leaves 32 bits
// (a stored length that cannot belong to a sound file).
void add_offset(ITEMPOS* pos, int64_t delta);

}  // namespace itm
