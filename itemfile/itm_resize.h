// itm_resize.h - rebuilding an Item File with another Modulo.
//
// The rebuilt file is written as a scratch file beside the file it
// replaces: created where nothing stood, with the new Modulo and a
// Separation of 1, every item copied into it through the ordinary item
// operations (each lands in the group its name hashes to under the new
// Modulo, every group comes out packed), written without a rollback
// journal (it counts for nothing until complete) and flushed at its close.
// Only then does it take the old file's place, by one rename over it,
// with the old file's permission bits.  The resizer (rebin -r) and the
// check-in tool's growth of its Project File both go through here; the
// messages are theirs.
//
// What always holds:
//  1. The source is only read.  A complete file always stands under its
//     name: the old one until the rename, the new one after it.
//  2. The scratch file is ours from its creation until it has taken the
//     source's place or is left on purpose (itm_release_scratch): every
//     failure removes it, and so does the program's exit (a fatal error of
//     the block store included).
//  3. Item data moves through the caller's work buffer: an item of any size
//     takes one read and one write per buffer's worth.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The scratch file is ours to remove: at the program's exit at the latest.
void itm_own_scratch(const std::string& scratch);
// Removes the scratch file now (when there is one of ours).
void itm_drop_scratch();
// The scratch file is no longer ours: it took the source's place, or it is
// a complete file that a message names.
void itm_release_scratch();

// Creates the scratch file for a copy with `modulo` groups (Separation 1)
// and the header's identification text `ident` (may be empty): 1 made and
// ours; 0 something already stands there; -1 it could not be made.
int itm_create_scratch(const std::string& scratch, int16_t modulo, const char* ident);

// What the copy tells its caller, item by item.
struct ItmCopyHooks {
  std::function<void(int64_t dealt_with)> before;                // before each item
  std::function<void(const char* name, bool copied)> after;      // after it
};
struct ItmCopyResult {
  int64_t copied = 0;
  bool not_copied = false;  // an item could not be copied (a name the layer refuses)
};
// Copies every item of the open file `src` into the open file `dst`, group
// by group in stored order, through `work` (`work_size` bytes, > 0).  Each
// item is closed in `dst` as it is done.  A name that did not fit the
// item buffer is not copied under a cut-down name: it is left behind.
ItmCopyResult itm_copy_items(int src, int dst, uint8_t* work, int32_t work_size, const ItmCopyHooks& hooks);

// Puts the complete scratch file in the place of `target`, with the
// target's permission bits: refused (false) for a read-only target, as
// the old system would not delete one, or when the bits or the rename
// fail.  The scratch file stays ours either way; the caller releases it.
bool itm_replace_with_scratch(const std::string& scratch, const std::string& target);

// The whole rebuild for a program that holds no open handle of the file:
// opens `path` read-only (its shared lock keeps writers out until the new
// file stands in its place), resizes it to `modulo` through the scratch
// file `path` + ".$$$", and replaces it where it really lies (a symbolic
// link stays a link).  Every item must be copied.
enum class ItmRegroup {
  done,
  busy,       // another program holds the file, or the scratch name is taken: nothing changed
  failed,     // the rebuild failed: nothing changed, the scratch file is gone
};
ItmRegroup itm_regroup_file(const std::string& path, int16_t modulo);
