// resize.cpp - rebuilding an Item File with a new Modulo.
//
// The scratch file is created beside the source with the new Modulo and a
// Separation of 1, every item is copied into it through the ordinary item
// operations (so each lands in the group its name hashes to under the new
// Modulo, and every group comes out packed), and only then is the source
// deleted and the scratch file renamed into its place.
//
// What always holds:
//  1. The source file is only ever opened read-only; nothing is written to
//     it.  Up to the delete it is untouched, whatever fails.
//  2. Until the delete, the scratch file exists beside the untouched source;
//     between the delete and the rename only the scratch file exists.
//  3. Item data moves through one 16384-byte work buffer: an item of any
//     size takes one read and one write per 16384 bytes.
#include <cstdio>
#include <memory>
#include <new>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "platform/platform.h"
#include "rebin/rebin_parts.h"

namespace {

constexpr int32_t kWorkBuffer = 16384;  // item data moves in pieces this large: few calls, little memory

// A file removed the way the old system removed it: a read-only file stays.
bool delete_source(const std::string& path) {
  if (plat::is_read_only(path.c_str())) return false;
  return plat::remove_file(path.c_str()) == 0;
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

bool scratch_exists(const std::string& scratch) {
  int fd = plat::file_open(scratch.c_str(), plat::Access::read);
  if (fd < 0) return false;
  plat::file_close(fd);
  return true;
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
  tmpl.kind = 1;
  tmpl.modulo = job.modulo;
  tmpl.separation = 1;
  if (crea_blk(job.scratch.c_str(), &tmpl) != 1) {
    std::fprintf(stderr, "\nERROR!!! - The scratch file could not be created!\n");
    std::fprintf(stderr, "           Resizing Aborted!!!\n");
    return 1;
  }
  std::printf("Copying Items from Original file to Scratch file\n");
  std::fflush(stdout);

  int src = open_blk_ro(job.source.c_str());
  int dst = src >= 0 ? open_blk_rw(job.scratch.c_str()) : -1;
  if (src < 0 || dst < 0) {
    std::fprintf(stderr, "\nERROR!!! - One or Both of the Original and Scratch\n");
    std::fprintf(stderr, "           files could not be opened!\n");
    std::fprintf(stderr, "           Resizing Aborted!!!\n");
    if (src >= 0) clos_blk(src);
    return 1;
  }

  int64_t copied = 0;
  bool not_copied = false;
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
      if (w.name_chars >= static_cast<int64_t>(sizeof name) || open_itm(dst, &to, name) < 0) {
        std::printf("Warning - Item '%s' not Copied!\n", name);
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
      if (job.list) std::printf("%s\n", name);
    }
  }
  clos_blk(src);
  clos_blk(dst);
  work.reset();
  std::printf("%lld Items Copied\n", static_cast<long long>(copied));
  std::fflush(stdout);

  if (not_copied && ask_continue()) not_copied = false;
  if (not_copied) {
    plat::remove_file(job.scratch.c_str());
    std::printf("\nResizing Aborted!!! - Scratch File removed.\n");
    return 1;
  }
  if (delete_source(job.source) && plat::rename_file(job.scratch.c_str(), job.source.c_str()) == 0) {
    std::printf("\nSuccess! - Resizing of '%s' is Complete.\n", job.source.c_str());
    return 0;
  }
  std::printf("\nERROR!!! - '%s' and/or '%s' may still exist!\n", job.source.c_str(),
              job.scratch.c_str());
  return 1;
}
