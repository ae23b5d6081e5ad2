// open_blk.cpp - the open-file table, the header record, opening with the
// directory search, and the store's policy.
//
// Invariants:
//  1. A slot holds a header exactly while its file is open; the header's
//     fd is then an open descriptor.
//  2. The header is read once at open; `dirty` starts clear.
//  3. A file opens as grouped only with kind 1, nblocks >= 0, modulo >= 1,
//     separation >= 1 and freehead >= 0; any other block 0 makes it a
//     plain file, whose length must then be a multiple of 512.
//  4. An open file holds its lock from before its header is read until it
//     is closed: exclusive when opened for writing, shared for reading.
//  5. Only regular files are opened; a FIFO or device is refused unopened.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "blockstore/blk_internal.h"
#include "blockstore/trace.h"
#include "platform/platform.h"

namespace {

// The path under which a file was found goes into `name`, cut to the
// field, the rest of the field zero.
void set_name(BlkHeader* h, const std::string& path) {
  std::memset(h->name, 0, sizeof h->name);
  std::strncpy(h->name, path.c_str(), sizeof h->name - 1);
}

BlkHeader* new_header() {
  void* mem = blk_mem_alloc("open_blk.cpp", __LINE__, sizeof(BlkHeader));
  return mem ? new (mem) BlkHeader : nullptr;
}

void release_header(BlkHeader* h) {
  h->~BlkHeader();
  blk_mem_free("open_blk.cpp", __LINE__, h);
}
}  // namespace

// ---- Policy ------------------------------------------------------------------

void set_blkpolicy(const BlkPolicy& policy) {
  BlkState& s = blk_state();
  s.policy = policy;
  s.limit = policy.cache_limit;
}

const BlkPolicy& blkpolicy() { return blk_state().policy; }

void* blk_mem_alloc(const char* unit, int line, size_t size, bool refuse) {
  if (blk_state().policy.traced_memory) return trc_alloc(unit, line, size, refuse);
  return refuse ? nullptr : std::malloc(size);
}

void blk_mem_free(const char* unit, int line, void* p) {
  if (blk_state().policy.traced_memory)
    trc_free(unit, line, p);
  else
    std::free(p);
}

// ---- Header --------------------------------------------------------------------

void encode_header(const BlkStored& h, uint8_t out[blkfmt::kBlockSize]) {
  using namespace blkfmt;
  std::memset(out, 0, kBlockSize);
  out[kHdrKind] = h.kind;
  out[kHdrDirty] = h.dirty;
  store_i32(out + kHdrNblocks, h.nblocks);
  store_i16(out + kHdrModulo, h.modulo);
  store_i16(out + kHdrSeparation, h.separation);
  store_i32(out + kHdrFreehead, h.freehead);
  std::memcpy(out + kHdrName, h.name, kHdrNameSize);
  std::memcpy(out + kHdrIdent, h.ident, kHdrIdentSize);
}

void decode_header(const uint8_t in[blkfmt::kBlockSize], BlkStored* h) {
  using namespace blkfmt;
  h->kind = in[kHdrKind];
  h->dirty = in[kHdrDirty];
  h->nblocks = load_i32(in + kHdrNblocks);
  h->modulo = load_i16(in + kHdrModulo);
  h->separation = load_i16(in + kHdrSeparation);
  h->freehead = load_i32(in + kHdrFreehead);
  std::memcpy(h->name, in + kHdrName, kHdrNameSize);
  h->name[kHdrNameSize - 1] = 0;  // a damaged name must still end
  std::memcpy(h->ident, in + kHdrIdent, kHdrIdentSize);
}

BlkHeader* blk_hdr(int handle) { return blk_slot(handle); }

// ---- Directory search ------------------------------------------------------------

void set_blkenv(const char* name) {
  std::string& env = blk_state().envname;
  env.clear();
  for (const char* c = name ? name : ""; *c && env.size() < static_cast<size_t>(kEnvNameMax); ++c)
    env += (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 'a' + 'A') : *c;
}

namespace {

// How a failed opening of one candidate counts: the most telling reason
// found along the search is the one reported.
BlkOpenError open_error_of(plat::FileFault why) {
  switch (why) {
    case plat::FileFault::missing: return BlkOpenError::missing;
    case plat::FileFault::directory: return BlkOpenError::directory;
    case plat::FileFault::not_regular: return BlkOpenError::not_regular;
    case plat::FileFault::locked: return BlkOpenError::locked;
    default: return BlkOpenError::unreadable;
  }
}

// Opens and locks the first candidate that is there: a path holding a "/"
// as it stands; a bare name in the current directory, then in each
// directory of the search variable's value (separated by ";" or ":").  A
// candidate that cannot be opened (a directory, a FIFO, no access) is
// passed over; one that opens but is in use ends the search, since it is
// the file asked for.  Gives the descriptor and the path it was found
// under, or -1, an empty path and the reason.
int srch_blk(const char* path, BlkMode mode, std::string* found, BlkOpenError* error) {
  plat::Access access = mode == BlkMode::read_only ? plat::Access::read : plat::Access::read_write;
  found->clear();
  *error = BlkOpenError::missing;
  // The candidates' directories: none for a path with a "/"; else the
  // current directory (empty if unknown: the name as it stands), then each
  // non-empty entry of the search variable's value.
  std::vector<std::string> dirs;
  if (std::strchr(path, '/')) {
    dirs.emplace_back();
  } else {
    dirs.push_back(plat::current_dir());
    const std::string& env = blk_state().envname;
    const char* value = env.empty() ? nullptr : plat::get_env(env.c_str());
    std::string list = value ? value : "";
    for (size_t at = list.find_first_not_of(";:"); at != std::string::npos;) {
      size_t end = list.find_first_of(";:", at);
      dirs.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? end : list.find_first_not_of(";:", end);
    }
  }
  for (std::string candidate : dirs) {
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    candidate += path;
    plat::FileFault why = plat::FileFault::none;
    int fd = plat::file_open_regular(candidate.c_str(), access, &why);
    if (fd < 0) {
      if (*error == BlkOpenError::missing) *error = open_error_of(why);
      continue;
    }
    plat::pause_point("blk-lock");
    plat::LockKind kind = mode == BlkMode::read_only ? plat::LockKind::shared : plat::LockKind::exclusive;
    if (plat::file_lock(fd, kind) != 0) {
      plat::file_close(fd);
      *error = BlkOpenError::locked;
      return -1;
    }
    *found = candidate;
    *error = BlkOpenError::none;
    return fd;
  }
  return -1;
}

// Reads block 0 into the header and clears `dirty`.  1, or 0 when the
// block cannot be read whole.
int rdhd_blk(BlkHeader* h) {
  uint8_t block[blkfmt::kBlockSize];
  if (plat::file_pread(h->fd, block, sizeof block, 0) != blkfmt::kBlockSize) return 0;
  decode_header(block, h);
  h->dirty = 0;
  return 1;
}

bool valid_grouped(const BlkHeader& h) {
  return h.kind == blkfmt::kKindGrouped && h.nblocks >= 0 && h.modulo >= 1 && h.separation >= 1 && h.freehead >= 0;
}

}  // namespace

namespace {

// The opened file is still the one the path names: no other program put
// another file in its place between the opening and the lock.
bool still_named(int fd, const std::string& path) {
  plat::FileId opened, named;
  return plat::file_identity(fd, &opened) && plat::path_identity(path.c_str(), &named) && opened == named;
}

// A read-only opening that found a journal beside its file takes the run
// back as a writer would: with its shared lock given up (never changed in
// place, which no lock call does atomically), through a new opening for
// writing that holds the exclusive lock, on which the journal is looked
// for again; then the reader opens afresh.  none when the file may be
// opened now.
BlkOpenError recover_for_reader(const std::string& path) {
  plat::pause_point("blk-reader-recover");
  plat::FileFault fault;
  int wfd = plat::file_open_regular(path.c_str(), plat::Access::read_write, &fault);
  if (wfd < 0) return fault == plat::FileFault::missing ? BlkOpenError::missing : BlkOpenError::journal;
  BlkOpenError why = BlkOpenError::none;
  if (plat::file_lock(wfd, plat::LockKind::exclusive) != 0)
    why = BlkOpenError::locked;
  else if (still_named(wfd, path))
    why = jrnl_recover(wfd, path);
  plat::file_close(wfd);
  return why;
}

// Tries at one opening: a file replaced between its opening and its lock
// is opened again, and so is one whose journal a reader has taken back.
constexpr int kOpenTries = 8;

}  // namespace

int open_blk(const char* path, BlkMode mode) {
  BlkState& s = blk_state();
  if (s.policy.close_at_exit) blk_register_exit();
  s.open_error = BlkOpenError::missing;
  if (!path || !*path) return -1;
  BlkHeader* h = new_header();
  if (!h) {
    s.open_error = BlkOpenError::unreadable;
    return -1;
  }
  std::string found;
  BlkOpenError why = BlkOpenError::none;
  int fd = -1;
  for (int tries = 0;; ++tries) {
    if (tries == kOpenTries) {
      why = BlkOpenError::locked;  // the file keeps changing under us: in use
      break;
    }
    fd = srch_blk(path, mode, &found, &why);
    if (fd < 0) break;
    if (!still_named(fd, found)) {  // replaced before our lock: open what is there now
      plat::file_close(fd);
      fd = -1;
      continue;
    }
    // A journal left by an interrupted run is rolled back before block 0
    // is read, so the file is seen as it was before that run; a writer
    // does it under the lock it holds, a reader through an opening of its
    // own.
    if (!jrnl_present(found)) break;
    if (mode == BlkMode::read_write) {
      why = jrnl_recover(fd, found);
      if (why == BlkOpenError::none) break;
    } else {
      plat::file_close(fd);
      why = recover_for_reader(found);
      if (why == BlkOpenError::none) continue;
    }
    if (fd >= 0) plat::file_close(fd);
    fd = -1;
    break;
  }
  int handle = -1;
  for (int i = 0; fd >= 0 && i < blkfmt::kMaxFiles && handle < 0; ++i)
    if (!s.files[i]) handle = i;
  if (handle < 0) {  // not found, or all twenty slots in use
    if (fd >= 0) {
      plat::file_close(fd);
      why = BlkOpenError::no_slot;
    }
    release_header(h);
    s.open_error = why;
    return -1;
  }
  h->fd = fd;
  h->read_only = mode == BlkMode::read_only;
  s.files[handle] = h;

  auto fail = [&] {
    plat::file_close(fd);
    s.files[handle] = nullptr;
    release_header(h);
    s.open_error = BlkOpenError::unreadable;
    return -1;
  };
  if (!rdhd_blk(h)) return fail();
  int64_t length = plat::file_length(fd);
  h->length = length < 0 ? 0 : length;
  if (!valid_grouped(*h)) {
    h->kind = blkfmt::kKindPlain;
    h->modulo = h->separation = 0;
    h->freehead = 0;
    if (length < 0 || length % blkfmt::kBlockSize != 0) return fail();
    int64_t blocks = length / blkfmt::kBlockSize;
    h->nblocks = blocks > INT32_MAX ? INT32_MAX : static_cast<int32_t>(blocks);
  }
  set_name(h, found);
  h->path = found;
  // Room for every block number the store can address; refused, the file
  // does without a view.
  plat::view_open(&s.views[handle], fd, static_cast<size_t>(blkfmt::kMaxBlock) * blkfmt::kBlockSize,
                  mode == BlkMode::read_write);
  jrnl_open(handle);
  s.open_error = BlkOpenError::none;
  return handle;
}

int open_blk_rw(const char* path) { return open_blk(path, BlkMode::read_write); }
int open_blk_ro(const char* path) { return open_blk(path, BlkMode::read_only); }
BlkOpenError blk_open_error() { return blk_state().open_error; }

const char* blk_open_reason(BlkOpenError why) {
  switch (why) {
    case BlkOpenError::none: return "open";
    case BlkOpenError::missing: return "no such file";
    case BlkOpenError::not_regular: return "not a regular file";
    case BlkOpenError::directory: return "a directory";
    case BlkOpenError::locked: return "in use by another program";
    case BlkOpenError::no_slot: return "too many block files open";
    case BlkOpenError::unreadable: return "cannot be read as a block file";
    case BlkOpenError::journal:
      return "an interrupted run left a journal that must be rolled back first, by a program that may write the file";
    case BlkOpenError::stale_journal:
      return "the journal beside it was left by an interrupted run of another file (one since removed, replaced or put back "
             "from a copy), so it is left alone and not applied: move it away once it is not needed";
  }
  return "";
}
