// clos_blk.cpp - closing one file, closing all files, ending the program.
//
// Invariants:
//  1. After clos_blk no cached record belongs to the handle, and the spare
//     is kept unless the cache became empty.
//  2. The header reaches the disk only here, and only when a changed block
//     of the file was written back (`dirty`).
//  3. The closing of all files happens at most once per run; once it has
//     begun, exit_blk returns instead of ending the program.
//  4. A run whose closing lost a block never ends with exit code 0.
#include <cstdio>
#include <cstdlib>

#include "blockstore/blk_internal.h"
#include "platform/platform.h"

namespace {

// Writes the header back if it is dirty.  1 written, 0 not needed or
// failed.  Block 0 of a plain file is data, not a header: it is never
// overwritten.
int wrhd_blk(BlkHeader* h) {
  if (!h->dirty || h->kind == 0) return 0;
  uint8_t block[blkfmt::kBlockSize];
  encode_header(*h, block);
  if (plat::file_seek(h->fd, 0, 0) != 0) return 0;
  return plat::file_write(h->fd, block, sizeof block) == blkfmt::kBlockSize ? 1 : 0;
}

}  // namespace

int clos_blk(int handle) {
  BlkState& s = blk_state();
  BlkHeader* h = blk_slot(handle);
  if (!h) return 0;
  for (BlkBuf* b = s.newest; b;) {
    BlkBuf* next = b->older;
    if (b->handle == handle) rels_blk(b);
    b = next;
  }
  if (s.count == 0) drop_blk();  // frees the spare
  wrhd_blk(h);                   // a failure is not reported
  plat::view_close(&s.views[handle]);
  plat::file_close(h->fd);
  s.files[handle] = nullptr;
  h->~BlkHeader();
  blk_mem_free("clos_blk.cpp", __LINE__, h);
  return 0;
}

void clos_all() {
  BlkState& s = blk_state();
  if (s.closing) return;
  s.closing = true;
  for (int i = 0; i < blkfmt::kMaxFiles; ++i)
    if (s.files[i]) clos_blk(i);
}

void exit_blk(int code) {
  if (blk_state().closing) return;
  clos_all();
  std::fflush(stdout);
  // A block that could not be written back has been reported as fatal:
  // the run does not end as a success.
  if (code == 0 && blk_state().lost_block) code = 1;
  std::exit(code);
}
