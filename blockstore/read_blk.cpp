// read_blk.cpp - the block cache and block I/O.
//
// Invariants:
//  1. A block is cached at most once: it is loaded only after a look-up
//     missed.  The index holds exactly the records of the recency list.
//  2. The list runs from `newest` to `oldest`; `count` is its length.
//  3. A changed block reaches the disk before its record is reused or
//     released, and each changed block is written once, when it leaves.
//  4. The victim of an eviction is the newest record when it is marked
//     scanned, else the oldest; so the block obtained last through get_blk
//     or upd_blk survives the next request.
//  5. At most one released record is kept, as the spare.
//  6. A file cut short by another program while it is open makes a
//     transfer through its view fail (the view reports it), never the
//     program: the failure is the read or flush error.
#include <cstring>
#include <new>
#include <vector>

#include "blockstore/blk_internal.h"
#include "blockstore/testing/blk_testing.h"
#include "blockstore/trace.h"
#include "platform/platform.h"

namespace {

// The index slot of a block: consecutive blocks fall in consecutive slots.
size_t slot_number(int handle, int32_t block, size_t slots) {
  uint32_t k = static_cast<uint32_t>(block) + static_cast<uint32_t>(handle) * 2654435761u;
  return k & (slots - 1);
}

BlkBuf*& slot_of(int handle, int32_t block) {
  std::vector<BlkBuf*>& index = blk_state().index;
  return index[slot_number(handle, block, index.size())];
}

// Doubles the index when the cache holds more than two records a slot, the
// records placed again from the recency list.  Without memory for a larger
// index the chains merely grow longer.
void grow_index() {
  BlkState& s = blk_state();
  if (static_cast<size_t>(s.count) <= 2 * s.index.size()) return;
  std::vector<BlkBuf*> larger;
  try {
    larger.assign(s.index.size() * 2, nullptr);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (BlkBuf* b = s.oldest; b; b = b->newer) {
    BlkBuf*& slot = larger[slot_number(b->handle, b->block, larger.size())];
    b->same = slot;
    slot = b;
  }
  s.index.swap(larger);
}

void index_remove(BlkBuf* b) {
  BlkBuf** at = &slot_of(b->handle, b->block);
  while (*at != b) at = &(*at)->same;
  *at = b->same;
  b->same = nullptr;
}

void unlink_buf(BlkBuf* b) {
  BlkState& s = blk_state();
  if (b->newer) b->newer->older = b->older;
  else s.newest = b->older;
  if (b->older) b->older->newer = b->newer;
  else s.oldest = b->newer;
  b->newer = b->older = nullptr;
}

void insert_newest(BlkBuf* b) {
  BlkState& s = blk_state();
  b->newer = nullptr;
  b->older = s.newest;
  if (s.newest) s.newest->newer = b;
  else s.oldest = b;
  s.newest = b;
}

void free_record(BlkBuf* b) { blk_mem_free("read_blk.cpp", __LINE__, b); }

// The heads blk_read_heads read, by handle, indexed by block number; empty
// for a file that has none.
std::vector<BlkHead>& heads_of(int handle) { return blk_state().heads[handle]; }

constexpr int kPrefetchAhead = 4;  // blocks of a chain fetched ahead of the one loaded

}  // namespace

void zero_blk() { blk_fatal(BlkFatal::zero); }

BlkState* blk_state_make() {
  if (!g_blk_state) g_blk_state = new BlkState;
  return g_blk_state;
}

// ---- Cache internals ---------------------------------------------------------

// The byte offset of a block, or -1 when it cannot be addressed.  Blocks
// move with positioned transfers (one call each, no separate seek).
int64_t seek_blk(int handle, int32_t block) {
  BlkHeader* h = blk_slot(handle);
  if (!h || block < 0 || block >= blkfmt::kMaxBlock) return -1;  // the offset must fit 31 bits
  return static_cast<int64_t>(block) * blkfmt::kBlockSize;
}

bool xfer_read(int handle, int32_t block, uint8_t* dst) {
  BlkHeader* h = blk_slot(handle);
  int64_t at = seek_blk(handle, block);
  if (!h || at < 0) return false;
  if (const uint8_t* held = tail_find(handle, at)) {
    std::memcpy(dst, held, blkfmt::kBlockSize);
    return true;
  }
  const plat::FileView& view = blk_state().views[handle];
  if (view.base && at + blkfmt::kBlockSize <= h->length)
    return plat::view_read(view, dst, blkfmt::kBlockSize, at) == blkfmt::kBlockSize;
  return plat::file_pread(h->fd, dst, blkfmt::kBlockSize, at) == blkfmt::kBlockSize;
}

bool xfer_write(int handle, int32_t block, const uint8_t* src) {
  BlkHeader* h = blk_slot(handle);
  int64_t at = seek_blk(handle, block);
  if (!h || at < 0) return false;
  if (uint8_t* held = tail_find(handle, at)) {
    std::memcpy(held, src, blkfmt::kBlockSize);
    return true;
  }
  plat::FileView& view = blk_state().views[handle];
  if (view.base && at + blkfmt::kBlockSize <= h->length)
    return plat::view_write(view, src, blkfmt::kBlockSize, at) == blkfmt::kBlockSize;
  return plat::file_pwrite(h->fd, src, blkfmt::kBlockSize, at) == blkfmt::kBlockSize;
}

void front_blk(BlkBuf* b) {
  if (!b || b == blk_state().newest) return;
  unlink_buf(b);
  insert_newest(b);
}

BlkBuf* find_blk(int handle, int32_t block) {
  // The block asked for again (a record's bytes written one by one into
  // it) is the newest: no look-up, no move.
  BlkBuf* newest = blk_state().newest;
  if (newest && newest->block == block && newest->handle == handle) return newest;
  BlkBuf* b = slot_of(handle, block);
  while (b && (b->block != block || b->handle != handle)) b = b->same;
  if (b) front_blk(b);
  return b;
}

int rels_blk(BlkBuf* b) {
  BlkState& s = blk_state();
  if (!b) {
    if (s.spare) {
      free_record(s.spare);
      s.spare = nullptr;
    }
    return 0;
  }
  if (b->changed) {
    if (jrnl_save(b->handle, b->block) && xfer_write(b->handle, b->block, b->data))
      blk_slot(b->handle)->dirty = 1;
    else
      blk_fatal_flush();  // returns only while closing all: the block is dropped unwritten
  }
  unlink_buf(b);
  index_remove(b);
  if (!s.spare)
    s.spare = b;
  else
    free_record(b);
  --s.count;
  return 1;
}

int drop_blk() {
  BlkState& s = blk_state();
  if (!s.newest) return rels_blk(nullptr);
  return rels_blk(s.newest->scanned ? s.newest : s.oldest);
}

BlkBuf* read_blk(int handle, int32_t block) {
  BlkState& s = blk_state();
  // Make room: up to limit blocks are held, or limit + 1 (hold_one_more).
  if (s.policy.hold_one_more)
    while (s.count > s.limit && s.newest) drop_blk();
  else
    while (s.count >= s.limit && s.newest) drop_blk();

  BlkBuf* b = nullptr;
  while (!b) {
    if (s.spare) {
      b = s.spare;
      s.spare = nullptr;
      break;
    }
    bool refuse = s.alloc_countdown > 0 && --s.alloc_countdown == 0;
    b = static_cast<BlkBuf*>(blk_mem_alloc("read_blk.cpp", __LINE__, sizeof(BlkBuf), refuse));
    if (b) break;
    if (!drop_blk()) blk_fatal(BlkFatal::memory);
    s.limit = s.count;
  }
  b->handle = static_cast<int16_t>(handle);
  b->block = block;
  b->data = b->contents;
  b->changed = 0;
  b->scanned = 0;
  b->newer = b->older = nullptr;

  BlkHeader* h = blk_slot(handle);
  if (!h || !xfer_read(handle, block, b->data)) {
    s.spare = b;  // the spare was taken above; the record goes back to it
    blk_fatal(BlkFatal::read, handle, block);
  }
  ++s.disk_reads;
  // A walk along a chain whose heads are known reads the blocks ahead of
  // this one soon: their bytes are fetched from memory while this one and
  // those between are used.
  const std::vector<BlkHead>& kept = heads_of(handle);
  int64_t ahead = block;
  for (int k = 0; k < kPrefetchAhead && ahead > 0 && static_cast<size_t>(ahead) < kept.size(); ++k) {
    ahead = kept[static_cast<size_t>(ahead)].next;
    if (ahead > 0 && ahead * blkfmt::kBlockSize + blkfmt::kBlockSize <= h->length)
      plat::view_prefetch(s.views[handle], ahead * blkfmt::kBlockSize, blkfmt::kBlockSize);
  }
  insert_newest(b);
  BlkBuf*& slot = slot_of(handle, block);
  b->same = slot;
  slot = b;
  ++s.count;
  grow_index();
  return b;
}

// ---- Access ----------------------------------------------------------------------

uint8_t* get_blk(int handle, int32_t block) {
  if (uint8_t* held = tail_whole_find(handle, block)) return held;
  BlkBuf* b = find_blk(handle, block);
  if (!b) b = read_blk(handle, block);
  b->scanned = 0;
  return b->data;
}

uint8_t* upd_blk(int handle, int32_t block) {
  if (uint8_t* held = tail_whole_find(handle, block)) {
    blk_slot(handle)->dirty = 1;  // the header follows the blocks to the disk
    return held;
  }
  BlkBuf* b = find_blk(handle, block);
  if (!b) b = read_blk(handle, block);
  b->scanned = 0;
  b->changed = 1;
  return b->data;
}

uint8_t* scan_blk(int handle, int32_t block) {
  if (uint8_t* held = tail_whole_find(handle, block)) return held;
  BlkBuf* b = find_blk(handle, block);
  if (!b) {
    b = read_blk(handle, block);
    b->scanned = 1;
  }
  return b->data;
}

BlkHead head_blk(int handle, int32_t block) {
  if (const uint8_t* held = tail_whole_find(handle, block))
    return BlkHead{blkfmt::blk_next(held), blkfmt::blk_prev(held), blkfmt::blk_state(held)};
  if (blk_slot(handle) && block >= 0) {
    const std::vector<BlkHead>& kept = heads_of(handle);
    if (static_cast<size_t>(block) < kept.size()) return kept[static_cast<size_t>(block)];
  }
  const uint8_t* head = nullptr;
  uint8_t raw[blkfmt::kBlockSize];
  if (BlkBuf* b = find_blk(handle, block)) {
    head = b->data;
  } else {
    // Only the head's bytes move when the block lies in the file's view;
    // otherwise the whole block is read, as a load would read it.
    BlkHeader* h = blk_slot(handle);
    int64_t at = seek_blk(handle, block);
    bool ok;
    if (h && at >= 0 && blk_state().views[handle].base && at + blkfmt::kBlockSize <= h->length &&
        !tail_find(handle, at))
      ok = plat::view_read(blk_state().views[handle], raw, blkfmt::kHeadSize, at) == blkfmt::kHeadSize;
    else
      ok = xfer_read(handle, block, raw);
    if (!ok) blk_fatal(BlkFatal::read, handle, block);
    ++blk_state().disk_reads;
    head = raw;
  }
  BlkHead out;
  out.next = blkfmt::blk_next(head);
  out.prev = blkfmt::blk_prev(head);
  out.state = blkfmt::blk_state(head);
  return out;
}

bool blk_read_heads(int handle) {
  BlkHeader* h = blk_slot(handle);
  if (!h || !h->read_only) return false;
  std::vector<BlkHead> heads;
  if (!peek_heads(handle, &heads)) return false;
  heads_of(handle).swap(heads);
  return true;
}

bool blk_hold_whole(int handle) {
  BlkHeader* h = blk_slot(handle);
  return h && h->read_only && tail_hold_whole(handle);
}

void drop_heads(int handle) {
  if (handle < 0 || handle >= blkfmt::kMaxFiles) return;
  std::vector<BlkHead>().swap(heads_of(handle));
}

void set_blklimit(int limit) { blk_state().limit = limit; }
int blklimit() { return blk_state().limit; }

int32_t blk_walk_limit(int handle) {
  BlkHeader* h = blk_slot(handle);
  if (!h) return 0;
  int64_t blocks = h->length / blkfmt::kBlockSize;
  return blocks > blkfmt::kMaxBlock ? blkfmt::kMaxBlock : static_cast<int32_t>(blocks);
}

// ---- Test support ----------------------------------------------------------------

int blk_cache_list(BlkCacheEntry* out, int max) {
  int n = 0;
  for (BlkBuf* b = blk_state().newest; b && n < max; b = b->older)
    out[n++] = BlkCacheEntry{b->handle, b->block, b->changed != 0, b->scanned != 0};
  return n;
}

bool blk_has_spare() { return blk_state().spare != nullptr; }

int& blk_alloc_countdown() { return blk_state().alloc_countdown; }

int64_t blk_disk_reads() { return blk_state().disk_reads; }

int& blk_tail_blocks() { return blk_state().tail_blocks; }

int& blk_whole_blocks() { return blk_state().whole_blocks; }

void blk_reset_for_test() {
  BlkState& s = blk_state();
  trc_counter() = -1;  // what is forgotten here is not traced
  for (BlkBuf* b = s.newest; b;) {
    BlkBuf* next = b->older;
    free_record(b);
    b = next;
  }
  if (s.spare) free_record(s.spare);
  for (plat::FileView& v : s.views) plat::view_close(&v);
  for (int i = 0; i < blkfmt::kMaxFiles; ++i) drop_heads(i);
  for (int i = 0; i < blkfmt::kMaxFiles; ++i) tail_drop(i);
  s.tail_blocks = kTailBlocks;
  s.whole_blocks = kWholeTailBlocks;
  for (int i = 0; i < blkfmt::kMaxFiles; ++i) jrnl_forget(i);  // as a crash leaves them
  for (BlkHeader*& h : s.files)
    if (h) {
      plat::file_close(h->fd);
      h->~BlkHeader();
      blk_mem_free("clos_blk.cpp", __LINE__, h);
      h = nullptr;
    }
  s.index.assign(kIndexSlots, nullptr);
  s.newest = s.oldest = s.spare = nullptr;
  s.count = 0;
  s.envname.clear();
  s.closing = false;
  s.lost_block = false;
  s.fatal = false;
  s.open_error = BlkOpenError::none;
  s.alloc_countdown = 0;
  s.disk_reads = 0;
  set_blkpolicy(BlkPolicy::roomy());
  trc_reset_for_test();
}
