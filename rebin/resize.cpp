// resize.cpp - rebuilding an Item File with a new Modulo: the resizer's
// messages, progress line and questions around the Item File layer's own
// rebuild (itemfile/itm_resize.h, which the check-in tool's growth of its
// Project File uses too).
//
// The scratch file is created beside the source with the new Modulo and a
// Separation of 1, every item is copied into it through the ordinary item
// operations (so each lands in the group its name hashes to under the new
// Modulo, and every group comes out packed), and only once it is complete
// on the disk does it take the source's place, by a rename over it.
//
// What always holds:
//  1. The source file is only ever opened read-only; nothing is written to
//     it, whatever fails.  A complete file always stands under its name:
//     the old one until the rename, the new one after it.
//  2. The scratch file is a file of our own: created where nothing stood
//     (never through an existing name or a symbolic link), and removed on
//     every failure before it is complete, a fatal error of the block store
//     included.  Only a complete scratch file takes the source's place: all
//     written, flushed to the disk and closed without an error.
//  3. From the report to the rename the source stays open, so its shared lock
//     keeps every program that would write it out; items it could add while
//     the copy is under way would otherwise be lost by the rename.
//  4. The new file keeps the source's permission bits; a source reached
//     through a symbolic link is replaced where it really lies, and the
//     link stays.
//  5. Item data moves through one 16384-byte work buffer: an item of any
//     size takes one read and one write per 16384 bytes.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_resize.h"
#include "platform/platform.h"
#include "rebin/rebin_parts.h"

namespace {

constexpr int32_t kWorkBuffer = 16384;  // item data moves in pieces this large: few calls, little memory

// The Y/N question after items were left behind.  Characters come from
// standard input one at a time; everything but Y, y, N and n is passed
// over.  The end of input answers N.
bool ask_continue() {
  std::fprintf(stderr, "\nWarning - Item(s) were not copied.\n");
  std::fprintf(stderr, "Continue the Resizing Operation ? (press 'Y' to Continue, 'N' to Abort)\n");
  std::fflush(stdout);
  plat::InStream in;
  in.attach_stdin(plat::Mode::text, 1);
  for (;;) {
    int c = in.get_byte();
    if (c == 'Y' || c == 'y') return true;
    if (c == 'N' || c == 'n' || c < 0) {
      std::fprintf(stderr, "\nOK - Resizing will NOT occur!\n");
      return false;
    }
  }
}

}  // namespace

void CopyProgress::step(int64_t done) {
  if (!shown_) return;
  int64_t percent = total_ > 0 ? done * 100 / total_ : 100;
  if (percent == shown_percent_ && width_ > 0) return;
  shown_percent_ = percent;
  int n = std::fprintf(out_, "\rCopying item %lld of %lld", static_cast<long long>(done),
                       static_cast<long long>(total_));
  if (n > 1 && n - 1 > width_) width_ = n - 1;  // the longest drawn: what an erasure must cover
  std::fflush(out_);
}

void CopyProgress::erase_line() {
  if (!shown_ || width_ == 0) return;
  std::fprintf(out_, "\r%*s\r", width_, "");
  std::fflush(out_);
  width_ = 0;
  shown_percent_ = -1;
}

bool scratch_exists(const std::string& scratch) {
  // A directory there is not taken for a scratch file: the creation will
  // fail on it instead.
  return plat::entry_exists(scratch.c_str()) && !plat::is_directory(scratch.c_str());
}

void say_scratch_exists(const std::string& scratch) {
  std::fprintf(stderr, "There is already a file with the same name (%s)\n", scratch.c_str());
  std::fprintf(stderr, "as the scratch file used during resizing.  Please rename\n");
  std::fprintf(stderr, "it before continuing with REBIN.\n");
}

void say_in_use(const std::string& path) {
  std::fprintf(stderr, "'%s' is in use by another program!\n", path.c_str());
}

int rebin_resize(const ResizeJob& job) {
  const int src = job.source_handle;
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kWorkBuffer]);
  if (!work) {
    clos_blk(src);
    std::fprintf(stderr, "\nERROR!!! - Unable to Allocate an Internal work buffer!\n");
    std::fprintf(stderr, "           Resizing Aborted!!!\n");
    return 1;
  }
  std::printf("\nBeginning Resize Operation ...\n");
  std::printf("Creating Scratch File '%s'\n", job.scratch.c_str());
  std::fflush(stdout);

  int made = itm_create_scratch(job.scratch, job.modulo, nullptr);
  if (made == 0) {  // another run made it since the check: it is not ours
    clos_blk(src);
    say_scratch_exists(job.scratch);
    return 1;
  }
  if (made != 1) {
    clos_blk(src);
    std::fprintf(stderr, "\nERROR!!! - The scratch file could not be created!\n");
    std::fprintf(stderr, "           Resizing Aborted!!!\n");
    return 1;
  }
  std::printf("Copying Items from Original file to Scratch file\n");
  std::fflush(stdout);

  int dst = src >= 0 ? open_blk_rw(job.scratch.c_str()) : -1;
  blk_unjournaled(dst);  // removed unless complete: nothing to roll back
  if (src >= 0 && dst < 0 && blk_open_error() == BlkOpenError::locked) say_in_use(job.scratch);
  if (src < 0 || dst < 0) {
    std::fprintf(stderr, "\nERROR!!! - One or Both of the Original and Scratch\n");
    std::fprintf(stderr, "           files could not be opened!\n");
    std::fprintf(stderr, "           Resizing Aborted!!!\n");
    if (src >= 0) clos_blk(src);
    itm_drop_scratch();
    return 1;
  }

  // The copy reads every block of the source: all of them in memory at
  // once, or at least their heads for the walks along the chains.
  if (!blk_hold_whole(src)) blk_read_heads(src);
  CopyProgress progress(stderr, plat::stderr_is_terminal(), job.items);
  ItmCopyHooks hooks;
  int64_t dealt_with = 0;
  hooks.before = [&progress, &dealt_with](int64_t done) {
    progress.step(done);
    dealt_with = done + 1;
  };
  hooks.after = [&progress, &job](const char* name, bool copied) {
    if (!copied) {
      progress.erase_line();
      std::printf("Warning - Item '%s' not Copied!\n", name);
      if (progress.shown()) std::fflush(stdout);  // before the line is drawn again
    } else if (job.list) {
      progress.erase_line();
      std::printf("%s\n", name);
      if (progress.shown()) std::fflush(stdout);
    }
  };
  const ItmCopyResult copy = itm_copy_items(src, dst, work.get(), kWorkBuffer, hooks);
  const int64_t copied = copy.copied;
  bool not_copied = copy.not_copied;
  progress.step(dealt_with);
  progress.erase_line();
  // The scratch file counts only once all of it is on the disk.  The source
  // stays open (and locked) until it has been replaced.
  if (clos_blk(dst) != 1) {
    clos_blk(src);
    itm_drop_scratch();
    std::fflush(stdout);
    std::fprintf(stderr, "\nERROR!!! - The scratch file could not be written!\n");
    std::fprintf(stderr, "           Resizing Aborted!!!\n");
    return 1;
  }
  work.reset();
  std::printf("%lld Items Copied\n", static_cast<long long>(copied));
  std::fflush(stdout);

  if (not_copied && ask_continue()) not_copied = false;
  if (not_copied) {
    clos_blk(src);
    itm_drop_scratch();
    std::printf("\nResizing Aborted!!! - Scratch File removed.\n");
    return 1;
  }
  bool replaced = itm_replace_with_scratch(job.scratch, job.target);
  // Replaced, the scratch file is the source now; refused, it is a complete
  // file that the message names: either way it is no longer ours to remove.
  itm_release_scratch();
  clos_blk(src);
  if (replaced) {
    std::printf("\nSuccess! - Resizing of '%s' is Complete.\n", job.source.c_str());
    return 0;
  }
  std::printf("\nERROR!!! - '%s' and/or '%s' may still exist!\n", job.source.c_str(),
              job.scratch.c_str());
  return 1;
}
