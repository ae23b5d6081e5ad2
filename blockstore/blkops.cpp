// blkops.cpp - creating block files, and the chain operations.
//
// Invariants:
//  1. A chain ends in 0 at both ends, and next and prev agree along it.
//  2. Every block on the free chain has state -1; blocks in use state 0.
//  3. The file grows 8 blocks at a time: seven go straight onto the free
//     chain, the eighth is given out; a completed extension leaves the
//     work block's head zero, so appended blocks carry a zero payload.
//  4. No walk visits more blocks than the file holds; one that would is
//     going round a loop and ends with the zero_blk fatal.
//  5. Link changes go through upd_blk; nothing here keeps a block's
//     pointer across another request.
#include <cstring>
#include <string>

#include "blockstore/blk_internal.h"
#include "platform/platform.h"

using namespace blkfmt;

namespace {

// The identification text: written into block 0 and, from payload byte 1
// on, into every data block of a new file.
constexpr char kIdent[] = "Block File of 512-byte blocks (block 0 header, groups chained)";
static_assert(sizeof kIdent <= kHdrIdentSize, "the text and its NUL fit in ident");
static_assert(13 + sizeof kIdent <= kBlockSize, "the text and its NUL fit behind a data head");

// The extension's work area: the 8 blocks appended at once, all zero but
// for their heads while a file grows, so appended blocks carry a zero payload.
uint8_t g_work[kGrowBlocks * kBlockSize];

// The header of an open grouped file, nullptr otherwise.
BlkHeader* grouped(int handle) {
  BlkHeader* h = blk_slot(handle);
  return h && h->kind != kKindPlain ? h : nullptr;
}

bool write_block(int fd, const uint8_t* block) {
  return plat::file_write(fd, block, kBlockSize) == kBlockSize;
}

// Creation writes the file block after block, gathered into runs of this
// many blocks (1 MB, the transfer of a durable copy) so that a large file
// takes few transfers: the 32767 groups of a regrouped Project File, 16 MB,
// in 17 of them.
constexpr int kBatchBlocks = 2048;

// The run being gathered: one creation at a time uses it.
uint8_t g_batch[kBatchBlocks * kBlockSize];

struct Batch {
  explicit Batch(int file) : fd(file) {}
  int fd;
  int count = 0;
  uint8_t* blocks = g_batch;

  bool add(const uint8_t* block) {
    std::memcpy(blocks + count * kBlockSize, block, kBlockSize);
    return ++count < kBatchBlocks || flush();
  }
  // Writes what is gathered; false when the file took less (what was
  // written stays).
  bool flush() {
    size_t n = static_cast<size_t>(count) * kBlockSize;
    count = 0;
    return n == 0 || plat::file_write(fd, blocks, n) == static_cast<int64_t>(n);
  }
};

// Appends 8 blocks to the file, in one transfer; the number of the last, or -1.
int32_t extend(int handle, BlkHeader* h) {
  int64_t length = h->length;
  if (length < 0 || length % kBlockSize != 0) return -1;
  int64_t first = length / kBlockSize;
  if (first + kGrowBlocks > kMaxBlock) return -1;  // numbers beyond this cannot be read back
  int32_t b = static_cast<int32_t>(first);
  if (h->kind != kKindPlain) {
    for (int i = 0; i < kGrowBlocks; ++i) {
      uint8_t* blk = g_work + i * kBlockSize;
      bool last = i == kGrowBlocks - 1;
      set_next(blk, i == 0 || last ? 0 : b + i - 1);
      set_prev(blk, i >= kGrowBlocks - 2 ? 0 : b + i + 1);
      set_state(blk, last ? kStateInUse : kStateFree);
    }
  }
  // Gathered with the file's other new blocks when it gathers them, else
  // written at once, once the length the file had at the opening is on the
  // disk.
  int gathered = tail_append(handle, g_work, kGrowBlocks);
  int64_t wrote = gathered == 1   ? static_cast<int64_t>(sizeof g_work)
                  : gathered == 0 ? (jrnl_begin(handle) ? plat::file_pwrite(h->fd, g_work, sizeof g_work, length) : -1)
                                  : -1;
  for (int i = 0; i < kGrowBlocks; ++i) std::memset(g_work + i * kBlockSize, 0, kHeadSize);
  if (gathered < 0) return -1;  // the held blocks stay held: the length the store knows stands
  if (wrote != static_cast<int64_t>(sizeof g_work)) {
    // What was written stays; the length the store knows follows the file.
    int64_t now = plat::file_length(h->fd);
    h->length = now < 0 ? -1 : now;
    return -1;
  }
  h->length = length + static_cast<int64_t>(sizeof g_work);
  h->nblocks = static_cast<int32_t>(static_cast<uint32_t>(h->nblocks) + kGrowBlocks);  // a 32-bit count
  if (h->kind != kKindPlain) h->freehead = b + kGrowBlocks - 2;
  return b + kGrowBlocks - 1;
}

}  // namespace

// ---- Creation ------------------------------------------------------------------

namespace {

// Writes a new file's blocks from the template through the open
// descriptor, with the caller's zeroed work block: the header and Modulo x
// Separation chained data blocks for a grouped file, nblocks zero blocks
// for a plain one.  True when all were written whole.
bool write_new_file(int fd, const char* path, BlkHeader* tmpl, uint8_t* work) {
  bool ok = true;
  if (tmpl->kind != kKindPlain) {
    int32_t data_blocks = static_cast<int32_t>(tmpl->modulo) * tmpl->separation;
    tmpl->freehead = kNoBlock;
    tmpl->nblocks = data_blocks + 1;
    std::memset(tmpl->name, 0, sizeof tmpl->name);
    std::strncpy(tmpl->name, path, sizeof tmpl->name - 1);
    std::memset(tmpl->ident, 0, sizeof tmpl->ident);
    std::memcpy(tmpl->ident, kIdent, sizeof kIdent);
    work[kBlkPayload] = 0;
    std::memcpy(work + kBlkPayload + 1, kIdent, sizeof kIdent);
    uint8_t block0[kBlockSize];
    encode_header(*tmpl, block0);
    ok = write_block(fd, block0);
    int32_t place = 1;  // the block's place in its group
    Batch batch(fd);
    for (int32_t k = 1; ok && k <= data_blocks; ++k) {
      set_prev(work, place == 1 ? kNoBlock : k - 1);
      set_next(work, place == tmpl->separation ? kNoBlock : k + 1);
      ok = batch.add(work);
      place = place == tmpl->separation ? 1 : place + 1;
    }
    ok = ok && batch.flush();
  } else {
    tmpl->modulo = tmpl->separation = 0;
    tmpl->freehead = kNoBlock;
    Batch batch(fd);
    for (int32_t k = 0; ok && k < tmpl->nblocks; ++k) ok = batch.add(work);
    ok = ok && batch.flush();
  }
  return ok;
}

uint8_t* new_work_block() {
  auto* work = static_cast<uint8_t*>(blk_mem_alloc("blkops.cpp", __LINE__, kBlockSize));
  if (work) std::memset(work, 0, kBlockSize);
  return work;
}

void free_work_block(uint8_t* work) { blk_mem_free("blkops.cpp", __LINE__, work); }

// A file whose blocks could not all be read back is refused at once.
bool too_large(const BlkHeader& tmpl) {
  int32_t data_blocks = static_cast<int32_t>(tmpl.modulo) * tmpl.separation;
  return tmpl.kind != kKindPlain ? data_blocks >= kMaxBlock : tmpl.nblocks > kMaxBlock;
}

// A journal beside the path belongs to no file that a creation makes: the
// creation is refused, so the journal is neither lost nor applied to the
// new file, and blk_open_error() says why.
bool journal_beside(const std::string& path) {
  if (!jrnl_present(path)) return false;
  blk_state().open_error = BlkOpenError::stale_journal;
  return true;
}

}  // namespace

int crea_blk(const char* path, BlkHeader* tmpl) {
  if (!path || !tmpl || too_large(*tmpl)) return 0;
  // A path reached through a symbolic link is made where the link leads.
  const std::string target = plat::resolve_links(path);
  if (target.empty() || journal_beside(target)) return 0;
  // A file standing there is emptied only under its exclusive lock: one in
  // use by another program is left as it is.
  plat::FileFault why;
  int old = -1;
  if (plat::path_exists(target.c_str())) {
    old = plat::file_open_regular(target.c_str(), plat::Access::write, &why);
    if (old < 0) return 0;
    if (plat::file_lock(old, plat::LockKind::exclusive) != 0) {
      plat::file_close(old);
      return 0;
    }
  }
  uint8_t* work = new_work_block();
  std::string temp;
  int fd = work ? plat::file_create_beside(target.c_str(), &temp) : -1;
  // The new file is written whole under a name of its own and flushed, then
  // put in place in one step: a crash leaves the old file or nothing, never
  // a part of the new one.
  bool ok = fd >= 0 && write_new_file(fd, path, tmpl, work);
  if (work) free_work_block(work);
  if (ok && blk_journal_on() && plat::file_sync(fd) != 0) ok = false;
  if (fd >= 0 && plat::file_close(fd) != 0) ok = false;
  if (ok && old >= 0) {
    plat::copy_mode(target.c_str(), temp.c_str());
    ok = plat::replace_file(temp.c_str(), target.c_str()) == 0;
    if (ok) temp.clear();
  } else if (ok) {
    ok = plat::rename_new(temp.c_str(), target.c_str(), &why) == 0;  // only where nothing stands yet
    if (ok) temp.clear();
  }
  if (!temp.empty()) plat::remove_file(temp.c_str());
  if (old >= 0) plat::file_close(old);
  return ok ? 1 : 0;
}

int crea_blk_new(const char* path, BlkHeader* tmpl) {
  if (!path || !tmpl || too_large(*tmpl)) return -1;
  if (journal_beside(path)) return -1;
  uint8_t* work = new_work_block();
  if (!work) return -1;
  constexpr unsigned kOwnerOnly = 0600;  // private while it is being built
  plat::FileFault why = plat::FileFault::none;
  int fd = plat::file_create_new(path, kOwnerOnly, &why);
  if (fd >= 0) plat::file_lock(fd, plat::LockKind::exclusive);  // written like any file: locked
  bool ok = fd >= 0 && write_new_file(fd, path, tmpl, work);
  free_work_block(work);
  if (fd < 0) return why == plat::FileFault::exists ? 0 : -1;
  if (plat::file_close(fd) != 0) ok = false;
  if (ok) return 1;
  plat::remove_file(path);  // ours: made above, never a file that stood here
  return -1;
}

// ---- Chains --------------------------------------------------------------------

int32_t new_blk(int handle) {
  BlkHeader* h = blk_slot(handle);
  if (!h) return -1;
  if (h->kind == kKindPlain || h->freehead == kNoBlock) return extend(handle, h);
  int32_t got = h->freehead;
  uint8_t* b = upd_blk(handle, got);
  int32_t n = blk_next(b);
  set_next(b, 0);
  set_prev(b, 0);
  set_state(b, kStateInUse);
  if (n != 0) set_prev(upd_blk(handle, n), 0);
  h->freehead = n;
  return got;
}

int free_blk(int handle, int32_t x) {
  BlkHeader* h = grouped(handle);
  if (!h || x < 1) return 0;
  if (blk_state(get_blk(handle, x)) == kStateFree) return 0;
  int32_t p = blk_prev(get_blk(handle, x));
  int32_t f = h->freehead;
  if (p != 0) get_blk(handle, p);
  if (f != 0) get_blk(handle, f);
  if (p != 0) {
    set_prev(upd_blk(handle, x), 0);
    set_next(upd_blk(handle, p), 0);
  }
  int32_t limit = blk_walk_limit(handle);
  int32_t last = x;
  int32_t steps = 0;
  for (int32_t cur = x; cur != 0;) {
    if (++steps > limit) zero_blk();
    uint8_t* b = upd_blk(handle, cur);
    set_state(b, kStateFree);
    last = cur;
    cur = blk_next(b);
  }
  set_next(upd_blk(handle, last), f);
  if (f != 0) set_prev(upd_blk(handle, f), last);
  h->freehead = x;
  return 1;
}

int join_blk(int handle, int32_t a, int32_t first) {
  if (!grouped(handle) || a < 1 || first < 1) return 0;
  uint8_t* ba = upd_blk(handle, a);
  int32_t o = blk_next(ba);
  set_next(ba, first);
  uint8_t* bb = upd_blk(handle, first);
  int32_t q = blk_prev(bb);
  set_prev(bb, a);
  int32_t m = blk_next(bb);
  if (q != 0) set_next(upd_blk(handle, q), 0);
  // The end of the spliced chain, read in passing so that the blocks
  // passed over leave the cache first.
  int32_t limit = blk_walk_limit(handle);
  int32_t last = first;
  for (int32_t steps = 1; m != 0; ++steps) {
    if (steps > limit) zero_blk();
    last = m;
    m = blk_next(scan_blk(handle, m));
  }
  set_next(upd_blk(handle, last), o);
  if (o != 0) set_prev(upd_blk(handle, o), last);
  return 1;
}

int add_blk(int handle, int32_t a) {
  // Refused before a block is taken, so a refusal never leaves a block
  // outside every chain.
  if (!grouped(handle) || a < 1) return 0;
  return join_blk(handle, a, new_blk(handle));
}
