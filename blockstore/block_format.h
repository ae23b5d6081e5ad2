// block_format.h - the on-disk layout of a block file, written once.
//
// A block file is an array of 512-byte blocks numbered from 0.  Block 0 is
// the header; every other block is a data block with a 12-byte head (two
// links and a state) in front of a 500-byte payload.  Integers are
// little-endian, signed values two's complement.  Readers and writers use
// these offsets and the load/store helpers, never a struct dump.
#pragma once

#include <cstdint>
#include <climits>

namespace blkfmt {

constexpr int kBlockSize = 512;      // one disk block, the unit of every transfer
constexpr int kHeadSize = 12;        // next, prev, state in front of each payload
constexpr int kPayloadSize = kBlockSize - kHeadSize;  // 500 bytes of item data per block
constexpr int kMaxFiles = 20;        // handles are slots 0..19 of the open-file table
constexpr int kGrowBlocks = 8;       // the file grows by 8 blocks at a time
constexpr int32_t kStateFree = -1;   // state of a block on the free chain
constexpr int32_t kStateInUse = 0;
constexpr int32_t kNoBlock = 0;      // a link to block 0 means "no such block": 0 is never a data block
// Block numbers from here on are not supported: a block number and the
// header's count of blocks are signed 32-bit, so a file holds at most
// 2^31 - 1 blocks (1 TiB).  Positions are 64-bit: block n starts at byte
// n x 512, computed in 64 bits everywhere.
constexpr int32_t kMaxBlock = INT32_MAX;
static_assert(static_cast<int64_t>(kMaxBlock) * kBlockSize > INT32_MAX, "positions pass 2 GiB");

// The kinds of block file, in the header's kind byte.
constexpr uint8_t kKindPlain = 0;    // an array of blocks; the Modulo, Separation and free-chain fields unused
constexpr uint8_t kKindGrouped = 1;  // groups of chains and a free chain: every header field valid

// Header block (block 0).
constexpr int kHdrKind = 0;          // 8 bits: 1 grouped, 0 plain
constexpr int kHdrDirty = 1;         // 8 bits: meaningful in memory only
constexpr int kHdrNblocks = 2;       // signed 32: blocks in the file, block 0 included
constexpr int kHdrModulo = 6;        // signed 16: number of groups
constexpr int kHdrSeparation = 8;    // signed 16: blocks each group received at creation
constexpr int kHdrFreehead = 10;     // signed 32: first block of the free chain, 0 = empty
constexpr int kHdrName = 14;         // 82 bytes: NUL-terminated path
constexpr int kHdrMark = 508;        // unsigned 32, the last 4 bytes of ident when its text leaves them free:
                                     // the mark of the run whose journal belongs to this file (0: none)
constexpr int kHdrNameSize = 82;     // so at most 81 bytes of the path
constexpr int kHdrIdent = 96;        // 416 bytes: NUL-terminated identification text
constexpr int kHdrIdentSize = 416;
static_assert(kHdrName + kHdrNameSize == kHdrIdent, "name runs up to ident");
static_assert(kHdrIdent + kHdrIdentSize == kBlockSize, "ident fills block 0");

// Data block head.
constexpr int kBlkNext = 0;          // signed 32: following block of the chain, 0 = last
constexpr int kBlkPrev = 4;          // signed 32: preceding block, 0 = first
constexpr int kBlkState = 8;         // signed 32: -1 free, 0 in use
constexpr int kBlkPayload = 12;      // 500 bytes belonging to the Item File layer
static_assert(kBlkPayload == kHeadSize, "payload follows the head");

inline int32_t load_i32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline int16_t load_i16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}
inline void store_i32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline void store_i16(uint8_t* p, int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// Data block head fields, on a pointer to the block's 512 bytes.
inline int32_t blk_next(const uint8_t* b) { return load_i32(b + kBlkNext); }
inline int32_t blk_prev(const uint8_t* b) { return load_i32(b + kBlkPrev); }
inline int32_t blk_state(const uint8_t* b) { return load_i32(b + kBlkState); }
inline void set_next(uint8_t* b, int32_t v) { store_i32(b + kBlkNext, v); }
inline void set_prev(uint8_t* b, int32_t v) { store_i32(b + kBlkPrev, v); }
inline void set_state(uint8_t* b, int32_t v) { store_i32(b + kBlkState, v); }
inline uint8_t* payload(uint8_t* b) { return b + kBlkPayload; }
inline const uint8_t* payload(const uint8_t* b) { return b + kBlkPayload; }

}  // namespace blkfmt
