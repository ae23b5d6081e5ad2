// resize.cpp - rebuilding an Item File with a new Modulo.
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
//  3. From the copy to the rename the source stays open, so its shared lock
//     keeps every program that would write it out; items it could add while
//     the copy is under way would otherwise be lost by the rename.
//  4. The new file keeps the source's permission bits; a source reached
//     through a symbolic link is replaced where it really lies, and the
//     link stays.
//  5. Item data moves through one 16384-byte work buffer: an item of any
//     size takes one read and one write per 16384 bytes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "platform/platform.h"
#include "rebin/rebin_parts.h"

namespace {

constexpr int32_t kWorkBuffer = 16384;  // item data moves in pieces this large: few calls, little memory

// The scratch file while it is ours to remove: set once it is created,
// cleared once it has taken the source's place or is left on purpose.  A
// fatal error of the block store ends the program through exit, which
// runs the removal registered here.
std::string& pending_scratch() {
  static std::string* path = new std::string;  // never destroyed: used at exit
  return *path;
}

void remove_pending_scratch() {
  std::string& p = pending_scratch();
  if (!p.empty()) plat::remove_file(p.c_str());
  p.clear();
}

void own_scratch(const std::string& scratch) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(remove_pending_scratch);
  }
  pending_scratch() = scratch;
}

// Puts the complete scratch file in the source's place: refused for a
// read-only source, as the old system would not delete one.  The new file
// takes the source's permission bits first.
bool replace_source(const ResizeJob& job) {
  if (plat::is_read_only(job.target.c_str())) return false;
  if (plat::copy_mode(job.target.c_str(), job.scratch.c_str()) != 0) return false;
  return plat::replace_file(job.scratch.c_str(), job.target.c_str()) == 0;
}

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

void CopyProgress::clear() {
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
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kWorkBuffer]);
  if (!work) {
    std::fprintf(stderr, "\nERROR!!! - Unable to Allocate an Internal work buffer!\n");
    std::fprintf(stderr, "           Resizing Aborted!!!\n");
    return 1;
  }
  std::printf("\nBeginning Resize Operation ...\n");
  std::printf("Creating Scratch File '%s'\n", job.scratch.c_str());
  std::fflush(stdout);

  BlkHeader tmpl;
  tmpl.kind = blkfmt::kKindGrouped;
  tmpl.modulo = job.modulo;
  tmpl.separation = 1;
  int made = crea_blk_new(job.scratch.c_str(), &tmpl);
  if (made == 0) {  // another run made it since the check: it is not ours
    say_scratch_exists(job.scratch);
    return 1;
  }
  if (made != 1) {
    std::fprintf(stderr, "\nERROR!!! - The scratch file could not be created!\n");
    std::fprintf(stderr, "           Resizing Aborted!!!\n");
    return 1;
  }
  own_scratch(job.scratch);
  std::printf("Copying Items from Original file to Scratch file\n");
  std::fflush(stdout);

  int src = open_blk_ro(job.target.c_str());
  if (src < 0 && blk_open_error() == BlkOpenError::locked) say_in_use(job.source);
  int dst = src >= 0 ? open_blk_rw(job.scratch.c_str()) : -1;
  blk_unjournaled(dst);  // removed unless complete: nothing to roll back
  if (src >= 0 && dst < 0 && blk_open_error() == BlkOpenError::locked) say_in_use(job.scratch);
  if (src < 0 || dst < 0) {
    std::fprintf(stderr, "\nERROR!!! - One or Both of the Original and Scratch\n");
    std::fprintf(stderr, "           files could not be opened!\n");
    std::fprintf(stderr, "           Resizing Aborted!!!\n");
    if (src >= 0) clos_blk(src);
    remove_pending_scratch();
    return 1;
  }

  blk_read_heads(src);  // the walks along the source's chains follow its heads from memory
  int64_t copied = 0, dealt_with = 0;
  bool not_copied = false;
  CopyProgress progress(stderr, plat::stderr_is_terminal(), job.items);
  char name[kItemNameMax];
  int16_t modulo = blk_hdr(src)->modulo;
  for (int32_t g = 0; g < modulo; ++g) {
    GroupWalk w;
    walk_group(&w, src, g);
    int32_t length = 0;
    while (walk_item(&w, name, sizeof name, &length)) {
      // A name that did not fit the buffer is one the item layer would
      // refuse to create: it is not copied under a cut-down name.
      ITEMPOS to;
      progress.step(dealt_with++);
      if (w.name_chars >= static_cast<int64_t>(sizeof name) || open_itm(dst, &to, name) < 0) {
        progress.clear();
        std::printf("Warning - Item '%s' not Copied!\n", name);
        if (progress.shown()) std::fflush(stdout);  // before the line is drawn again
        not_copied = true;
        w.pos.offset += length;
        continue;
      }
      ++copied;
      int32_t left = length;
      while (left > kWorkBuffer) {
        read_itm(&w.pos, work.get(), kWorkBuffer);
        writ_itm(&to, work.get(), kWorkBuffer);
        left -= kWorkBuffer;
      }
      if (left > 0) {
        read_itm(&w.pos, work.get(), left);
        writ_itm(&to, work.get(), left);
      }
      clos_itm(&to);
      if (job.list) {
        progress.clear();
        std::printf("%s\n", name);
        if (progress.shown()) std::fflush(stdout);
      }
    }
  }
  progress.step(dealt_with);
  progress.clear();
  // The scratch file counts only once all of it is on the disk.  The source
  // stays open (and locked) until it has been replaced.
  if (clos_blk(dst) != 1) {
    clos_blk(src);
    remove_pending_scratch();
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
    remove_pending_scratch();
    std::printf("\nResizing Aborted!!! - Scratch File removed.\n");
    return 1;
  }
  bool replaced = replace_source(job);
  // Replaced, the scratch file is the source now; refused, it is a complete
  // file that the message names: either way it is no longer ours to remove.
  pending_scratch().clear();
  clos_blk(src);
  if (replaced) {
    std::printf("\nSuccess! - Resizing of '%s' is Complete.\n", job.source.c_str());
    return 0;
  }
  std::printf("\nERROR!!! - '%s' and/or '%s' may still exist!\n", job.source.c_str(),
              job.scratch.c_str());
  return 1;
}
