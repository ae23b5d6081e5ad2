// itm_resize.cpp - rebuilding an Item File with another Modulo.
#include "itemfile/itm_resize.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "platform/platform.h"

namespace {

// The scratch file while it is ours to remove.  A fatal error of the block
// store ends the program through exit, which runs the removal registered
// here.
std::string& pending_scratch() {
  // Allocated and never freed, so the string still exists when the exit handler runs, whatever the
  // order in which static objects are destroyed.
  static std::string* path = new std::string;  // never destroyed: used at exit
  return *path;
}

void remove_at_exit() { itm_drop_scratch(); }

}  // namespace

void itm_own_scratch(const std::string& scratch) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    // Registered once per process; later calls only replace the path.
    std::atexit(remove_at_exit);
  }
  pending_scratch() = scratch;
}

void itm_drop_scratch() {
  std::string& p = pending_scratch();
  if (!p.empty()) plat::remove_file(p.c_str());
  // Cleared after removal, so a later drop, such as the one at exit after a failure, does nothing.
  p.clear();
}

// Forgets the path without removing the file, so the exit handler leaves it alone.
void itm_release_scratch() { pending_scratch().clear(); }

int itm_create_scratch(const std::string& scratch, int16_t modulo, const char* ident) {
  BlkHeader tmpl;
  tmpl.kind = blkfmt::kKindGrouped;
  tmpl.modulo = modulo;
  tmpl.separation = 1;
  if (ident) std::strncpy(tmpl.ident, ident, sizeof tmpl.ident - 1);
  int made = crea_blk_new(scratch.c_str(), &tmpl);
  // Only a file this call made becomes ours; when 0 is returned, whatever already stood there is
  // not removed.
  if (made == 1) itm_own_scratch(scratch);
  return made;
}

ItmCopyResult itm_copy_items(int src, int dst, uint8_t* work, int32_t work_size, const ItmCopyHooks& hooks) {
  ItmCopyResult result;
  int64_t dealt_with = 0;
  char name[kItemNameMax];
  const int16_t modulo = blk_hdr(src)->modulo;
  for (int32_t g = 0; g < modulo; ++g) {
    GroupWalk w;
    walk_group(&w, src, g);
    int32_t length = 0;
    while (walk_item(&w, name, sizeof name, &length)) {
      ITEMPOS to;
      if (hooks.before) hooks.before(dealt_with);
      ++dealt_with;
      // A name_chars count at or above the buffer size means `name` holds a cut-down name. Such an
      // item is skipped by moving past its data, and the next addr_pos in walk_item walks on to
      // the right block.
      if (w.record.name_chars >= static_cast<int64_t>(sizeof name) || open_itm(dst, &to, name) < 0) {
        result.not_copied = true;
        w.pos.offset += length;
        if (hooks.after) hooks.after(name, false);
        continue;
      }
      ++result.copied;
      int32_t left = length;
      while (left > 0) {
        // With 1 MiB of work, a 3,000,000-byte item goes as 1,048,576, then 1,048,576, then
        // 902,848 bytes.
        const int32_t piece = left < work_size ? left : work_size;
        read_itm(&w.pos, work, piece);
        writ_itm(&to, work, piece);
        left -= piece;
      }
      // Writes the item's stored length now that all its data is in place.
      clos_itm(&to);
      if (hooks.after) hooks.after(name, true);
    }
  }
  return result;
}

bool itm_replace_with_scratch(const std::string& scratch, const std::string& target) {
  if (plat::is_read_only(target.c_str())) return false;
  if (plat::copy_mode(target.c_str(), scratch.c_str()) != 0) return false;
  return plat::replace_file(scratch.c_str(), target.c_str()) == 0;
}

ItmRegroup itm_regroup_file(const std::string& path, int16_t modulo) {
  constexpr int32_t kWork = 1 << 20;
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kWork]);
  if (!work) return ItmRegroup::failed;
  std::string target = plat::resolve_links(path.c_str());
  if (target.empty()) return ItmRegroup::failed;
  // The scratch file is named from the resolved target, so it lies beside the real file and not
  // beside a link to it.
  const std::string scratch = target + ".$$$";
  int src = open_blk_ro(path.c_str());
  // An open refused for a lock reports busy; every other failure reports failed.
  if (src < 0) return blk_open_error() == BlkOpenError::locked ? ItmRegroup::busy : ItmRegroup::failed;
  if (blk_hdr(src)->modulo < 1) {
    clos_blk(src);
    return ItmRegroup::failed;
  }
  int made = itm_create_scratch(scratch, modulo, blk_hdr(src)->ident);
  if (made != 1) {
    clos_blk(src);
    // Nothing was made, so there is nothing to remove.
    return made == 0 ? ItmRegroup::busy : ItmRegroup::failed;
  }
  int dst = open_blk_rw(scratch.c_str());
  if (dst < 0) {
    clos_blk(src);
    itm_drop_scratch();
    return ItmRegroup::failed;
  }
  blk_unjournaled(dst);
  if (!blk_hold_whole(src)) blk_read_heads(src);
  const ItmCopyResult copy = itm_copy_items(src, dst, work.get(), kWork, ItmCopyHooks{});
  // Complete on the disk, or nothing: the source stays open (and locked)
  // until the copy has taken its place.
  if (clos_blk(dst) != 1 || copy.not_copied || !itm_replace_with_scratch(scratch, target)) {
    itm_drop_scratch();
    clos_blk(src);
    return ItmRegroup::failed;
  }
  // After the rename no file of ours stands under the scratch name, so the path is forgotten
  // rather than removed.
  itm_release_scratch();
  clos_blk(src);
  return ItmRegroup::done;
}
