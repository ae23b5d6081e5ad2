// peek_blk.cpp - a block's bytes, and the heads of all blocks, for a pass
// that reads few bytes of many blocks once and changes nothing (the Item
// File's whole-file check, the walks of a read-only file).
//
// A block the cache holds is copied from there, so a change not yet
// written is seen as it stands.  Any other block comes straight from the
// file (its view, or one positioned transfer) and is not taken into the
// cache: such a pass evicts none of the working blocks and keeps nothing
// it will not read again.  The heads are read in one pass from the front
// of the file, many blocks a transfer, and those of cached blocks taken
// from the cache.
#include <cstring>
#include <new>
#include <vector>

#include "blockstore/blk_internal.h"
#include "platform/platform.h"

namespace {

BlkHead head_of(const uint8_t* b) {
  BlkHead out;
  out.next = blkfmt::blk_next(b);
  out.prev = blkfmt::blk_prev(b);
  out.state = blkfmt::blk_state(b);
  return out;
}

}  // namespace

void peek_blk(int handle, int32_t block, uint8_t* dst) {
  if (const BlkBuf* b = find_blk(handle, block)) {
    std::memcpy(dst, b->data, blkfmt::kBlockSize);
    return;
  }
  if (!xfer_read(handle, block, dst)) blk_fatal(BlkFatal::read, handle, block);
  ++blk_state().disk_reads;
}

namespace {

constexpr int32_t kHeadRun = 256;  // blocks a transfer while the heads are read: 128 KB

}  // namespace

bool peek_heads(int handle, std::vector<BlkHead>* out) {
  out->clear();
  BlkState& s = blk_state();
  BlkHeader* h = blk_slot(handle);
  if (!h || h->length < 0) return false;
  const BlkTail& tail = s.tails[handle];
  if (tail.blocks && tail.count > 0) return false;  // appended blocks not yet in the file
  int64_t blocks = h->length / blkfmt::kBlockSize;
  if (blocks > blkfmt::kMaxBlock) blocks = blkfmt::kMaxBlock;  // no block beyond is ever addressed
  std::vector<uint8_t> run;
  try {
    out->resize(static_cast<size_t>(blocks));
    run.resize(static_cast<size_t>(kHeadRun) * blkfmt::kBlockSize);
  } catch (const std::bad_alloc&) {
    std::vector<BlkHead>().swap(*out);
    return false;
  }
  // Through the view only the heads move; without one, whole blocks.
  const plat::FileView& view = s.views[handle];
  const size_t piece = view.base ? blkfmt::kHeadSize : blkfmt::kBlockSize;
  // Block 0 is the file's header: it has no head, and its entry stays 0.
  for (int64_t first = 1; first < blocks; first += kHeadRun) {
    int64_t n = blocks - first < kHeadRun ? blocks - first : kHeadRun;
    int64_t at = first * blkfmt::kBlockSize;
    int64_t want = n * static_cast<int64_t>(piece);
    int64_t got = view.base ? plat::view_gather(view, run.data(), piece, blkfmt::kBlockSize, static_cast<size_t>(n), at)
                            : plat::file_pread(h->fd, run.data(), static_cast<size_t>(want), at);
    if (got != want) {
      std::vector<BlkHead>().swap(*out);
      return false;
    }
    for (int64_t k = 0; k < n; ++k) (*out)[static_cast<size_t>(first + k)] = head_of(run.data() + k * static_cast<int64_t>(piece));
  }
  // The cache's blocks as they stand, changes not yet written included.
  for (const BlkBuf* b = s.newest; b; b = b->older)
    if (b->handle == handle && b->block > 0 && b->block < blocks) (*out)[static_cast<size_t>(b->block)] = head_of(b->data);
  if (blocks > 1) s.disk_reads += blocks - 1;
  return true;
}
