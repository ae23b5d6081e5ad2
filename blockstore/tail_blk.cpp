// tail_blk.cpp - the blocks appended to a growing file, gathered in memory.
//
// A file that grows eight blocks at a time would take one small transfer
// per extension; every policy holds a writable file's newest blocks in
// memory instead and writes them in runs of many blocks: when the held run
// is full and at the close.  The bytes that reach the file are the same,
// block for block: only the number of transfers changes, and a journaled
// file grows only when its journal is begun anyway (at the close, with the
// first batch of images, under one flush).
//
// Invariants:
//  1. While blocks are held, they are the file's last ones: the store's
//     length is start + count x 512, and nothing at or past `start` is on
//     the disk yet.
//  2. Every transfer of a held block goes to the memory of the tail, never
//     to the file or its view.
//  3. Held blocks reach the file only through write_appended_blocks, in
//     order, and leave the tail only once written whole.
#include <cstring>

#include "blockstore/blk_internal.h"
#include "platform/platform.h"

namespace {

BlkTail* tail_of(int handle) {
  return blk_slot(handle) ? &blk_state().tails[handle] : nullptr;
}

// The one place where a run of appended blocks is written to the file:
// blocks the file never held before, so no earlier contents are replaced.
bool write_appended_blocks(int fd, const uint8_t* blocks, size_t bytes, int64_t offset) {
  return plat::file_pwrite(fd, blocks, bytes, offset) == static_cast<int64_t>(bytes);
}

}  // namespace

int tail_append(int handle, const uint8_t* blocks, int32_t n) {
  BlkState& s = blk_state();
  BlkHeader* h = blk_slot(handle);
  BlkTail* t = tail_of(handle);
  if (!h || !t || h->read_only || n > s.tail_blocks) return 0;
  if (!t->blocks) {
    size_t room = static_cast<size_t>(s.tail_blocks) * blkfmt::kBlockSize;
    t->blocks = static_cast<uint8_t*>(blk_mem_alloc("tail_blk.cpp", __LINE__, room));
    if (!t->blocks) return 0;  // without the memory, extensions are written at once
    t->start = h->length;
    t->count = 0;
  }
  if (t->count + n > s.tail_blocks && !tail_flush(handle)) return -1;
  std::memcpy(t->blocks + static_cast<size_t>(t->count) * blkfmt::kBlockSize, blocks,
              static_cast<size_t>(n) * blkfmt::kBlockSize);
  t->count += n;
  return 1;
}

bool tail_flush(int handle) {
  BlkHeader* h = blk_slot(handle);
  BlkTail* t = tail_of(handle);
  if (!h || !t || !t->blocks || t->count == 0) return true;
  size_t bytes = static_cast<size_t>(t->count) * blkfmt::kBlockSize;
  // The file grows: the length it had at the opening is on the disk first.
  if (!jrnl_begin(handle)) return false;
  if (!write_appended_blocks(h->fd, t->blocks, bytes, t->start)) return false;  // still held
  t->start += static_cast<int64_t>(bytes);
  t->count = 0;
  return true;
}

uint8_t* tail_find(int handle, int64_t offset) {
  BlkTail* t = tail_of(handle);
  if (!t || !t->blocks || offset < t->start) return nullptr;
  int64_t at = offset - t->start;
  if (at + blkfmt::kBlockSize > static_cast<int64_t>(t->count) * blkfmt::kBlockSize) return nullptr;
  return t->blocks + at;
}

void tail_drop(int handle) {
  if (handle < 0 || handle >= blkfmt::kMaxFiles) return;
  BlkTail& t = blk_state().tails[handle];
  if (t.blocks) blk_mem_free("tail_blk.cpp", __LINE__, t.blocks);
  t = BlkTail{};
}
