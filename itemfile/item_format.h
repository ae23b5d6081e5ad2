// item_format.h - the layout of an item record in a group's stream, written once.
//
// A group's stream is the payloads of its chain (block_format.h) read back
// to back.  It holds item records, then one end mark:
//
//   name    1 byte a character, bit 7 set on the last; the empty name is
//           the single byte 0x80.  Characters are 0x01..0x7F, so no record
//           starts with the end mark.
//   length  4 bytes, signed 32-bit little-endian: the data bytes that follow
//   data    length bytes
//
// The stream is read and written through the Item File layer (itemfile.h)
// and read by one parser (item_record.h); these constants name its fields.
#pragma once

#include <cstdint>

#include "blockstore/block_format.h"

namespace itmfmt {

constexpr uint8_t kEndMark = 0x00;    // ends a group's stream
constexpr uint8_t kLastChar = 0x80;   // bit 7 marks a name's last character
constexpr uint8_t kEmptyName = 0x80;  // the empty name: a last character of 0
constexpr int32_t kLengthSize = 4;    // the stored data length, signed 32-bit little-endian

// The layer's one item buffer holds a payload: names while searching or
// moving records, data moved in pieces.  So a name of at most 499
// characters, with its terminator, is what this layer stores.
constexpr int kItemBuffer = blkfmt::kPayloadSize;
constexpr int kNameMax = kItemBuffer - 1;

// A name byte read back: its character (0 in the empty name's lone byte),
// and whether it is the name's last.
constexpr uint8_t name_char(uint8_t b) { return static_cast<uint8_t>(b & ~kLastChar); }
constexpr bool ends_name(uint8_t b) { return (b & kLastChar) != 0; }

// Stream bytes of a name of `chars` characters: one each, and one for the
// empty name.
constexpr int64_t name_bytes(int64_t chars) { return chars > 0 ? chars : 1; }

// seek_itm's modes.
constexpr int kSeekStart = 0;     // from the first data byte
constexpr int kSeekRelative = 1;  // from the position
constexpr int kSeekEnd = 2;       // from the byte after the data

static_assert(kEmptyName == (kLastChar | 0x00), "the empty name is a lone last mark");
static_assert(kItemBuffer == 500, "the item buffer is one payload");

}  // namespace itmfmt
