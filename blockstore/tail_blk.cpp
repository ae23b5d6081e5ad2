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
// A file may be held whole instead: its data blocks read into memory in
// one transfer and used in place from then on, never cached.  A file
// without a journal (a scratch file, which counts only once it is
// complete) is held so from its opening: the new blocks join the others
// in memory, up to kWholeTailBlocks in all, and everything is written at
// the close (past that the file's blocks go out in runs as any file's).
// A scratch file being filled keeps changing blocks it made long before
// (each group's last), which then costs no transfer each.  A read-only
// file is held on request (blk_hold_whole) for a walk over all of it.
//
// Invariants:
//  1. While blocks are held, they are the file's last ones: the store's
//     length is start + count x 512, and nothing at or past `start` is on
//     the disk yet, except in a file held whole, whose blocks read at the
//     opening are on the disk as they were read.
//  2. Every transfer of a held block goes to the memory of the tail, never
//     to the file or its view.
//  3. Held blocks reach the file only through write_appended_blocks, in
//     order, and leave the tail only once written whole.  A read-only
//     file's held blocks never reach it.
//  4. A block held whole is never in the cache as well: the cached blocks
//     of a file leave the cache when it is taken whole.
#include <cstring>

#include "blockstore/blk_internal.h"
#include "platform/platform.h"

namespace {

BlkTail* tail_of(int handle) {
  return blk_slot(handle) ? &blk_state().tails[handle] : nullptr;
}

// The one place where a run of held blocks is written to the file: blocks
// the file never held before, or (held whole) blocks of a scratch file
// that nobody relies on before its close.
bool write_appended_blocks(int fd, const uint8_t* blocks, size_t bytes, int64_t offset) {
  return plat::file_pwrite(fd, blocks, bytes, offset) == static_cast<int64_t>(bytes);
}

}  // namespace

bool tail_hold_whole(int handle) {
  BlkHeader* h = blk_slot(handle);
  BlkTail* t = tail_of(handle);
  if (!h || !t || t->blocks || h->length % blkfmt::kBlockSize != 0) return false;
  // The blocks the file has (a new file's groups) come into memory when
  // they fit, so that every data block is read and changed in place; a
  // file being written holds room for its growth too.
  const int64_t have = h->length > blkfmt::kBlockSize ? h->length - blkfmt::kBlockSize : 0;
  const int64_t most = static_cast<int64_t>(blk_state().whole_blocks) * blkfmt::kBlockSize;
  if (most < blkfmt::kGrowBlocks * blkfmt::kBlockSize) return false;  // room for an extension at least
  if (h->read_only && (have == 0 || have > most)) return false;
  const size_t room = static_cast<size_t>(h->read_only ? have : most);
  auto* blocks = static_cast<uint8_t*>(plat::region_alloc(room));
  if (!blocks) return false;  // read block by block, and held in runs, as any file's
  // No block of the file stays cached beside its copy in memory.
  BlkState& s = blk_state();
  for (BlkBuf* b = s.newest; b;) {
    BlkBuf* older = b->older;
    if (b->handle == handle) rels_blk(b);
    b = older;
  }
  if (have > 0 && have <= most &&
      plat::file_pread(h->fd, blocks, static_cast<size_t>(have), blkfmt::kBlockSize) == have) {
    t->start = blkfmt::kBlockSize;
    t->count = static_cast<int32_t>(have / blkfmt::kBlockSize);
  } else if (h->read_only) {
    plat::region_free(blocks, room);
    return false;
  } else {
    t->start = h->length;
    t->count = 0;
  }
  t->blocks = blocks;
  t->room = static_cast<int32_t>(room / blkfmt::kBlockSize);
  t->whole = true;
  ++s.whole_tails;
  return true;
}

int tail_append(int handle, const uint8_t* blocks, int32_t n) {
  BlkState& s = blk_state();
  BlkHeader* h = blk_slot(handle);
  BlkTail* t = tail_of(handle);
  if (!h || !t || h->read_only || (!t->whole && n > s.tail_blocks)) return 0;
  if (!t->blocks) {
    const int32_t blocks = s.tail_blocks;
    size_t room = static_cast<size_t>(blocks) * blkfmt::kBlockSize;
    t->blocks = static_cast<uint8_t*>(blk_mem_alloc("tail_blk.cpp", __LINE__, room));
    if (!t->blocks) return 0;  // without the memory, extensions are written at once
    t->room = blocks;
    t->start = h->length;
    t->count = 0;
  }
  if (t->count + n > t->room && !tail_flush(handle)) return -1;
  if (t->count == 0) t->start = h->length;  // nothing held: a run starts at the file's end
  if (t->count + n > t->room) return 0;     // more than the room at once: written at once
  std::memcpy(t->blocks + static_cast<size_t>(t->count) * blkfmt::kBlockSize, blocks,
              static_cast<size_t>(n) * blkfmt::kBlockSize);
  t->count += n;
  return 1;
}

bool tail_flush(int handle) {
  BlkHeader* h = blk_slot(handle);
  BlkTail* t = tail_of(handle);
  if (!h || !t || !t->blocks || t->count == 0 || h->read_only) return true;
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
  if (t.blocks && t.whole) {
    plat::region_free(t.blocks, static_cast<size_t>(t.room) * blkfmt::kBlockSize);
    --blk_state().whole_tails;
  } else if (t.blocks) {
    blk_mem_free("tail_blk.cpp", __LINE__, t.blocks);
  }
  t = BlkTail{};
}
