// clos_blk.cpp - closing one file, closing all files, ending the program.
//
// Invariants:
//  1. After clos_blk no cached record belongs to the handle, and the spare
//     is kept unless the cache became empty.
//  2. The header reaches the disk only here, and only when a changed block
//     of the file was written back (`dirty`).
//  3. The closing of all files happens at most once per run; once it has
//     begun, exit_blk returns instead of ending the program.
//  4. A run whose closing lost a block, or a header, a flush or a close,
//     never ends with exit code 0.
//  5. clos_blk answers 1 only when everything of the file reached the disk:
//     its blocks, its header, the flush of a writable file, and the close.
#include "blockstore/blk_internal.h"
#include "platform/platform.h"

namespace {

// Writes the header back if it is dirty.  1 written or not needed, 0
// failed.  Block 0 of a plain file is data, not a header: it is never
// overwritten.
int wrhd_blk(int handle, BlkHeader* h) {
  if (!h->dirty || h->kind == blkfmt::kKindPlain) return 1;
  uint8_t block[blkfmt::kBlockSize];
  encode_header(*h, block);
  if (!jrnl_save(handle, 0)) return 0;
  return plat::file_pwrite(h->fd, block, sizeof block, 0) == blkfmt::kBlockSize ? 1 : 0;
}

}  // namespace

namespace {

// After a fatal error (or a commit that failed) nothing more of the run is
// written: the cached blocks and held extensions are dropped and the
// journal stays, so the next opening takes the run back.  -1: not closed
// cleanly.
int clos_after_fatal(int handle, BlkHeader* h) {
  BlkState& s = blk_state();
  for (BlkBuf* b = s.newest; b;) {
    BlkBuf* next = b->older;
    if (b->handle == handle) {
      b->changed = 0;  // never written
      rels_blk(b);
    }
    b = next;
  }
  if (s.count == 0) drop_blk();
  tail_drop(handle);
  plat::view_close(&s.views[handle]);
  drop_heads(handle);
  jrnl_forget(handle);
  plat::file_close(h->fd);
  s.files[handle] = nullptr;
  h->~BlkHeader();
  blk_mem_free("clos_blk.cpp", __LINE__, h);
  return -1;
}

}  // namespace

int clos_blk(int handle) {
  BlkState& s = blk_state();
  BlkHeader* h = blk_slot(handle);
  if (!h) return 0;
  if (s.fatal) return clos_after_fatal(handle, h);
  bool lost_before = s.lost_block;
  for (BlkBuf* b = s.newest; b;) {
    BlkBuf* next = b->older;
    if (b->handle == handle) rels_blk(b);  // a failure is fatal, or (closing all) a lost block
    b = next;
  }
  if (s.count == 0) drop_blk();  // frees the spare
  bool ok = s.lost_block == lost_before;
  if (!tail_flush(handle)) ok = false;  // appended blocks not yet written
  tail_drop(handle);
  if (!wrhd_blk(handle, h)) ok = false;
  plat::view_close(&s.views[handle]);
  drop_heads(handle);
  // The file's blocks and header reach the disk, then the journal's removal
  // is made lasting (the commit point), and only then is the file closed,
  // which ends its lock: no other program can open it between the two and
  // find a journal of a finished run.  A close that failed keeps the
  // journal, so the next opening takes the run back.
  if (!h->read_only && blk_journal_on() && plat::file_sync(h->fd) != 0) ok = false;
  if (ok) {
    plat::pause_point("blk-close-commit");
    ok = jrnl_commit(handle);
  } else {
    jrnl_forget(handle);
  }
  plat::pause_point("blk-close");
  if (plat::file_close(h->fd) != 0) ok = false;
  s.files[handle] = nullptr;
  h->~BlkHeader();
  blk_mem_free("clos_blk.cpp", __LINE__, h);
  return ok ? 1 : -1;
}

int blk_commit(int handle) {
  BlkState& s = blk_state();
  BlkHeader* h = blk_slot(handle);
  if (!h) return 0;
  if (s.fatal) return clos_after_fatal(handle, h);
  if (h->read_only) return 1;
  // As at a clean close: the changed blocks, the held extensions and the
  // header reach the file and the file the disk, then the journal's removal
  // is made lasting; the blocks stay cached and the lock held.
  bool ok = true;
  for (BlkBuf* b = s.newest; ok && b; b = b->older) {
    if (b->handle != handle || !b->changed) continue;
    ok = jrnl_save(handle, b->block) && xfer_write(handle, b->block, b->data);
    if (!ok) break;
    b->changed = 0;
    h->dirty = 1;
  }
  if (ok) ok = tail_flush(handle);
  if (ok) ok = wrhd_blk(handle, h) == 1;
  if (ok && blk_journal_on()) ok = plat::file_sync(h->fd) == 0;
  if (ok) {
    plat::pause_point("blk-commit");
    ok = jrnl_commit(handle);
  }
  // A commit that failed writes nothing more: the journal stays and the
  // next opening takes the run back.
  if (!ok) return clos_after_fatal(handle, h);
  h->dirty = 0;
  jrnl_open(handle);  // the next change starts a journal of its own, with a mark of its own
  return 1;
}

void clos_all() {
  BlkState& s = blk_state();
  if (s.closing) return;
  s.closing = true;
  for (int i = 0; i < blkfmt::kMaxFiles; ++i)
    if (s.files[i] && clos_blk(i) < 0) s.lost_block = true;  // not all of it reached the disk
}

void exit_blk(int code) {
  if (blk_state().closing) return;
  blk_end(code);
}
