// journal.cpp - the rollback journal beside every block file written.
//
// The rules and the journal's layout are in blockstore.h.  The invariants
// this unit keeps:
//  1. No byte of a block file changes in a writable opening before its
//     journal's header is on the disk (written and flushed, and the
//     journal's name flushed into its folder).
//  2. A block below the length the file had at the opening is written only
//     once its old image is in the journal and the journal has been
//     flushed; each block's image is saved once per opening, the first
//     time, while the disk still holds it.
//  3. The journal only grows: records are appended, never rewritten, and a
//     batch is flushed before any block of it is written.  So every block
//     written has its record inside the whole, flushed front of the journal.
//  4. The journal is removed only after the block file has been flushed at
//     a clean close; a failed close keeps it, so the next opening takes
//     the run back.
//  5. A journal found at an opening is rolled back, with the lock held, in
//     a way that may be interrupted and done again: images written back,
//     the file cut to its saved length and flushed, and only then the
//     journal removed.
#include <cstring>
#include <new>
#include <vector>

#include "blockstore/blk_internal.h"
#include "platform/platform.h"

using namespace blkfmt;

namespace {

// ---- Layout -----------------------------------------------------------------
constexpr char kMagic[8] = {'B', 'L', 'K', 'J', 'R', 'N', 'L', '1'};
constexpr int kJhMagic = 0;        // 8 bytes
constexpr int kJhVersion = 8;      // unsigned 32: 2 (1: the header of 32 bytes, without the file's identity)
constexpr int kJhNonce = 12;       // unsigned 32: this journal's own number
constexpr int kJhLength = 16;      // signed 64: the block file's length at the opening
constexpr int kJhBlockSize = 24;   // unsigned 32: 512
constexpr int kJhCheckV1 = 28;     // version 1: unsigned 32, CRC-32 of bytes 0..27
constexpr int kJhMark = 28;        // unsigned 32: the run's mark in the file's block 0, at kHdrMark (0: none)
constexpr int kJhDevice = 32;      // unsigned 64: the block file's device
constexpr int kJhInode = 40;       // unsigned 64: the block file's inode
constexpr int kJhCheck = 60;       // unsigned 32: CRC-32 of bytes 0..59
constexpr int kJHeaderSizeV1 = 32;
constexpr int kJHeaderSize = 64;
constexpr uint32_t kJVersion1 = 1;
constexpr uint32_t kJVersion = 2;
constexpr int kJrBlock = 0;        // signed 32: the block number
constexpr int kJrImage = 4;        // 512 bytes: the block's old image
constexpr int kJrCheck = 4 + kBlockSize;  // unsigned 32: CRC-32 of nonce, block number and image
constexpr int kJRecordSize = kJrCheck + 4;

// CRC-32 (the reflected polynomial 0xEDB88320), eight bytes a step: a
// run that rewrites a long chain checks hundreds of megabytes of images.
// Table k gives the remainder of a byte followed by k zero bytes.
struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  }
};

uint32_t crc32(uint32_t crc, const uint8_t* p, size_t n) {
  static const CrcTables tables;
  const auto& t = tables.t;
  crc = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo = crc ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void store_u32(uint8_t* p, uint32_t v) { store_i32(p, static_cast<int32_t>(v)); }
uint32_t load_u32(const uint8_t* p) { return static_cast<uint32_t>(load_i32(p)); }
void store_i64(uint8_t* p, int64_t v) {
  store_u32(p, static_cast<uint32_t>(static_cast<uint64_t>(v)));
  store_u32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
int64_t load_i64(const uint8_t* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(load_u32(p)) | static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

uint32_t record_check(uint32_t nonce, const uint8_t* record) {
  uint8_t n[4];
  store_u32(n, nonce);
  return crc32(crc32(0, n, sizeof n), record, kJrCheck);
}

void encode_journal_header(uint8_t* out, const BlkJournal& j) {
  std::memset(out, 0, kJHeaderSize);
  std::memcpy(out + kJhMagic, kMagic, sizeof kMagic);
  store_u32(out + kJhVersion, kJVersion);
  store_u32(out + kJhNonce, j.nonce);
  store_i64(out + kJhLength, j.saved_length);
  store_u32(out + kJhBlockSize, kBlockSize);
  store_u32(out + kJhMark, j.mark);
  store_i64(out + kJhDevice, static_cast<int64_t>(j.id.dev));
  store_i64(out + kJhInode, static_cast<int64_t>(j.id.ino));
  store_u32(out + kJhCheck, crc32(0, out, kJhCheck));
}

// The mark a run puts into its file's block 0, in the last bytes of the
// identification text's field (which nothing reads), so that a journal
// knows its file from an older copy put back under the same name: the
// journal's own number, never 0.
uint32_t mark_of(uint32_t nonce) { return nonce == 0 ? 1 : nonce; }
constexpr size_t kMarkInIdent = kHdrMark - kHdrIdent;  // where the mark lies in `ident`

// The identification text leaves the mark's bytes free.
bool mark_fits(const BlkHeader& h) {
  size_t n = 0;
  while (n < sizeof h.ident && h.ident[n]) ++n;
  return n < kMarkInIdent;
}

// A number of this journal's own, so that no record of an earlier journal
// can pass for one of this journal.
uint32_t new_nonce() {
  static uint32_t counter = 0;
  uint64_t seed = static_cast<uint64_t>(plat::now()) * 0x9E3779B97F4A7C15ull ^
                  reinterpret_cast<uintptr_t>(&counter) ^ (static_cast<uint64_t>(++counter) << 40);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(seed >> (8 * i));
  return crc32(static_cast<uint32_t>(plat::process_id()), b, sizeof b);
}

// The number of blocks a length covers, a part block included.
int64_t blocks_of(int64_t length) { return (length + kBlockSize - 1) / kBlockSize; }

BlkJournal& journal_of(int handle) { return blk_state().journals[handle]; }

// Reads one block's image as the disk holds it; a part block at the end
// comes with zeros behind it.
bool read_image(int fd, int32_t block, uint8_t* out) {
  std::memset(out, 0, kBlockSize);
  return plat::file_pread(fd, out, kBlockSize, static_cast<int64_t>(block) * kBlockSize) >= 0;
}

// Appends the bytes to the journal and flushes it; the first batch also
// makes the journal and flushes its name into the folder, and then marks
// the file (grouped files) as the one this journal belongs to: the first
// change the run makes to it.
bool append(BlkJournal& j, int handle, const std::vector<uint8_t>& bytes) {
  if (j.fd < 0) {
    plat::FileFault why;
    j.fd = plat::file_create_new(j.path.c_str(), 0600, &why);
    if (j.fd < 0) return false;
  }
  if (plat::file_pwrite(j.fd, bytes.data(), bytes.size(), j.end) != static_cast<int64_t>(bytes.size()))
    return false;
  if (plat::file_sync(j.fd) != 0) return false;
  if (j.end == 0) {
    plat::sync_dir_of(j.path.c_str());
    if (j.mark != 0) {
      BlkHeader* h = blk_slot(handle);
      uint8_t mark[4];
      store_u32(mark, j.mark);
      if (!h || plat::file_pwrite(h->fd, mark, sizeof mark, kHdrMark) != static_cast<int64_t>(sizeof mark))
        return false;
      // The header in memory carries it too, so that a rewrite at the
      // close keeps it.
      std::memcpy(h->ident + kMarkInIdent, mark, sizeof mark);
    }
  }
  j.end += static_cast<int64_t>(bytes.size());
  return true;
}

// The header, in front of the first batch.
void start_batch(BlkJournal& j, std::vector<uint8_t>* bytes) {
  if (j.end != 0) return;
  bytes->resize(kJHeaderSize);
  encode_journal_header(bytes->data(), j);
}

// A block's old image for the journal.  A whole block inside the saved
// length is read through the file's view (the same bytes the disk holds,
// without a system call each: a run that rewrites a long chain saves
// hundreds of thousands of them); a part block at the end, or a file
// without a view, by a positioned read.
bool saved_image(int handle, const BlkJournal& j, int32_t block, uint8_t* out) {
  const plat::FileView& view = blk_state().views[handle];
  const int64_t at = static_cast<int64_t>(block) * kBlockSize;
  if (view.base && at + kBlockSize <= j.saved_length) return plat::view_read(view, out, kBlockSize, at) == kBlockSize;
  return read_image(blk_slot(handle)->fd, block, out);
}

bool add_record(BlkJournal& j, int handle, int32_t block, std::vector<uint8_t>* bytes) {
  size_t at = bytes->size();
  bytes->resize(at + kJRecordSize);
  uint8_t* r = bytes->data() + at;
  store_i32(r + kJrBlock, block);
  if (!saved_image(handle, j, block, r + kJrImage)) return false;
  store_u32(r + kJrCheck, record_check(j.nonce, r));
  j.saved[static_cast<size_t>(block)] = true;
  return true;
}

// The records of a batch that failed count as not saved.
void unmark(BlkJournal& j, const std::vector<uint8_t>& bytes) {
  for (size_t at = j.end == 0 ? kJHeaderSize : 0; at + kJRecordSize <= bytes.size(); at += kJRecordSize) {
    int32_t b = load_i32(bytes.data() + at + kJrBlock);
    if (b >= 0 && static_cast<size_t>(b) < j.saved.size()) j.saved[static_cast<size_t>(b)] = false;
  }
}

bool needs_saving(const BlkJournal& j, int32_t block) {
  return block >= 0 && static_cast<size_t>(block) < j.saved.size() && !j.saved[static_cast<size_t>(block)];
}

}  // namespace

#ifdef BLK_NO_JOURNAL
bool blk_journal_on() { return false; }
#else
bool blk_journal_on() { return true; }
#endif

std::string blk_journal_name(const std::string& path) { return path + "-journal"; }

namespace {
// Room for the smallest batch (the header, the block asked for and block
// 0), taken while memory is at hand, for a batch that memory refused.
std::vector<uint8_t>& small_batch() {
  static std::vector<uint8_t> bytes;
  return bytes;
}
}  // namespace

void jrnl_open(int handle) {
  BlkHeader* h = blk_slot(handle);
  BlkJournal& j = journal_of(handle);
  j = BlkJournal{};
  if (!h || h->read_only || !blk_journal_on()) return;
  j.active = true;
  j.path = blk_journal_name(h->path);
  j.saved_length = h->length;
  j.nonce = new_nonce();
  plat::file_identity(h->fd, &j.id);
  // Block 0 of a grouped file can carry the mark; a plain file's is data.
  j.mark = h->kind != kKindPlain && h->length >= kBlockSize && mark_fits(*h) ? mark_of(j.nonce) : 0;
  j.saved.assign(static_cast<size_t>(blocks_of(h->length)), false);
  small_batch().reserve(static_cast<size_t>(kJHeaderSize + 2 * kJRecordSize));
}

void blk_unjournaled(int handle) {
  if (handle < 0 || handle >= kMaxFiles) return;
  BlkJournal& j = journal_of(handle);
  if (j.end != 0) return;  // not once a change is under way
  j.active = false;
  tail_hold_whole(handle);
}

namespace {

// One batch, one flush: the journal's header if it is not yet written, the
// block asked for (none: -1), every other block of the file in the cache
// that lies inside the saved length, changed or not (a block read is
// likely to be changed, and saved now it costs no flush of its own when it
// is written later), and block 0 of a grouped file (rewritten at close once
// any block was).
//
// Memory refused for that batch does not end the write half done: the
// batch shrinks to the journal's header, the block asked for and block 0,
// in room taken when the journal was opened.
bool fill_batch(int handle, BlkHeader* h, BlkJournal& j, int32_t block, bool whole_cache,
                std::vector<uint8_t>* bytes) {
  bytes->reserve(static_cast<size_t>(kJHeaderSize + ((whole_cache ? blk_state().count : 0) + 2) * kJRecordSize));
  start_batch(j, bytes);
  bool ok = block < 0 || add_record(j, handle, block, bytes);
  for (BlkBuf* b = whole_cache ? blk_state().newest : nullptr; ok && b; b = b->older)
    if (b->handle == handle && needs_saving(j, b->block)) ok = add_record(j, handle, b->block, bytes);
  if (ok && h->kind != kKindPlain && needs_saving(j, 0)) ok = add_record(j, handle, 0, bytes);
  return ok;
}

bool save_batch(int handle, BlkHeader* h, BlkJournal& j, int32_t block) {
  std::vector<uint8_t> whole;
  std::vector<uint8_t>* batch = &whole;
  bool ok = false;
  try {
    ok = fill_batch(handle, h, j, block, true, &whole);
  } catch (const std::bad_alloc&) {
    unmark(j, whole);  // what it held was saved nowhere
    std::vector<uint8_t>().swap(whole);
    batch = &small_batch();  // its room was taken at the opening: nothing is allocated now
    batch->clear();
    try {
      ok = fill_batch(handle, h, j, block, false, batch);
    } catch (const std::bad_alloc&) {
      unmark(j, *batch);
      ok = false;
    }
  }
  std::vector<uint8_t>& bytes = *batch;
  if (ok) ok = append(j, handle, bytes);
  // A batch that did not reach the disk saved nothing: its blocks are
  // saved again, from the same place on, before they are written.  What it
  // may have left behind the journal's end are true old images, harmless
  // to put back.
  if (!ok) unmark(j, bytes);
  return ok;
}

}  // namespace

namespace {

// A block's contents as the store sees them now (the cache, the held
// tail, else the disk), without disturbing the cache's order.
bool current_block(int handle, int32_t block, uint8_t* out) {
  for (BlkBuf* b = blk_state().newest; b; b = b->older)
    if (b->handle == handle && b->block == block) {
      std::memcpy(out, b->data, kBlockSize);
      return true;
    }
  return xfer_read(handle, block, out);
}

// The most images one announcement saves: a bound on what a guess costs.
constexpr int kAnnouncedMax = 4096;

}  // namespace

int blk_journal_chains(int handle, const int32_t* first, int n) {
  BlkHeader* h = blk_slot(handle);
  if (!h) return 1;
  BlkJournal& j = journal_of(handle);
  if (!j.active) return 1;
  std::vector<int32_t> starts(first, first + n);
  if (h->kind != kKindPlain && h->freehead > 0) starts.push_back(h->freehead);
  std::vector<uint8_t> bytes;
  start_batch(j, &bytes);
  const int32_t limit = blk_walk_limit(handle);
  int saved = 0;
  bool ok = true;
  uint8_t image[kBlockSize];
  for (int32_t b : starts) {
    for (int32_t steps = 0; ok && b > 0 && steps < limit && saved < kAnnouncedMax; ++steps) {
      if (needs_saving(j, b)) {
        ok = add_record(j, handle, b, &bytes);
        ++saved;
      }
      if (!ok || !current_block(handle, b, image)) break;
      b = blk_next(image);
    }
  }
  for (BlkBuf* b = blk_state().newest; ok && b; b = b->older)
    if (b->handle == handle && needs_saving(j, b->block)) ok = add_record(j, handle, b->block, &bytes);
  if (ok && h->kind != kKindPlain && needs_saving(j, 0)) ok = add_record(j, handle, 0, &bytes);
  if (ok && !bytes.empty()) ok = append(j, handle, bytes);
  if (!ok) unmark(j, bytes);
  return ok ? 1 : 0;
}

bool jrnl_begin(int handle) {
  BlkHeader* h = blk_slot(handle);
  if (!h) return true;
  BlkJournal& j = journal_of(handle);
  if (!j.active || j.end != 0) return true;
  // The file is about to change for the first time: the header goes, and
  // with it the images the run is likely to need, under one flush.
  return save_batch(handle, h, j, -1);
}

bool jrnl_save(int handle, int32_t block) {
  BlkHeader* h = blk_slot(handle);
  if (!h) return true;
  BlkJournal& j = journal_of(handle);
  if (!j.active) return true;
  if (!needs_saving(j, block)) return jrnl_begin(handle);
  return save_batch(handle, h, j, block);
}

bool jrnl_commit(int handle) {
  BlkJournal& j = journal_of(handle);
  bool ok = true;
  if (j.fd >= 0) {
    plat::file_close(j.fd);
    // The commit point: the journal's removal, flushed into its folder, so
    // that no power cut brings it back to undo the run.
    ok = plat::remove_file(j.path.c_str()) == 0;
    if (ok) plat::sync_dir_of(j.path.c_str());
  }
  j = BlkJournal{};
  return ok;
}

void jrnl_forget(int handle) {
  BlkJournal& j = journal_of(handle);
  if (j.fd >= 0) plat::file_close(j.fd);
  j = BlkJournal{};
}

// ---- Rolling back ------------------------------------------------------------------

namespace {

struct JHeader {
  uint32_t version = 0;
  uint32_t nonce = 0;
  int64_t length = 0;
  uint32_t mark = 0;
  plat::FileId id;
  size_t size = 0;  // where the records begin
};

// The journal's header, if whole and sound.
bool parse_header(const std::string& bytes, JHeader* out) {
  if (bytes.size() < static_cast<size_t>(kJHeaderSizeV1)) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (std::memcmp(p + kJhMagic, kMagic, sizeof kMagic) != 0) return false;
  out->version = load_u32(p + kJhVersion);
  if (out->version == kJVersion1) {
    if (load_u32(p + kJhCheckV1) != crc32(0, p, kJhCheckV1)) return false;
    out->size = kJHeaderSizeV1;
  } else {
    if (out->version != kJVersion || bytes.size() < static_cast<size_t>(kJHeaderSize)) return false;
    if (load_u32(p + kJhCheck) != crc32(0, p, kJhCheck)) return false;
    out->mark = load_u32(p + kJhMark);
    out->id.dev = static_cast<uint64_t>(load_i64(p + kJhDevice));
    out->id.ino = static_cast<uint64_t>(load_i64(p + kJhInode));
    out->size = kJHeaderSize;
  }
  if (load_u32(p + kJhBlockSize) != kBlockSize) return false;
  out->nonce = load_u32(p + kJhNonce);
  out->length = load_i64(p + kJhLength);
  return out->length >= 0 && out->length <= static_cast<int64_t>(kMaxBlock) * kBlockSize;
}

// A journal without a sound header is one a crash cut short before the
// block file was touched: empty, zeros, or beginning with our mark.  Any
// other file under the name is not ours to remove.
bool cut_short_header(const std::string& bytes) {
  size_t n = bytes.size() < sizeof kMagic ? bytes.size() : sizeof kMagic;
  return std::memcmp(bytes.data(), kMagic, n) == 0 || bytes.find_first_not_of('\0') == std::string::npos;
}

// The sound records, in order, up to the first one that is not whole or
// not sound: what the journal holds.
std::vector<const uint8_t*> sound_records(const std::string& bytes, const JHeader& jh) {
  std::vector<const uint8_t*> out;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t blocks = blocks_of(jh.length);
  for (size_t at = jh.size; at + kJRecordSize <= bytes.size(); at += kJRecordSize) {
    const uint8_t* r = p + at;
    int32_t block = load_i32(r + kJrBlock);
    if (load_u32(r + kJrCheck) != record_check(jh.nonce, r) || block < 0 || block >= blocks) break;
    out.push_back(r);
  }
  return out;
}

// Taking the journal back would change nothing in the file: its length is
// the saved one and every saved image is what the file holds.
bool changes_nothing(int fd, const std::vector<const uint8_t*>& records, const JHeader& jh) {
  if (plat::file_length(fd) != jh.length) return false;
  uint8_t now[kBlockSize];
  for (const uint8_t* r : records)
    if (!read_image(fd, load_i32(r + kJrBlock), now) || std::memcmp(now, r + kJrImage, kBlockSize) != 0) return false;
  return true;
}

// Puts the saved images back through `fd`, cuts the file to its saved
// length and flushes it.  Block 0, which carries the run's mark, goes
// back last, under a flush of its own: until then a repeated roll-back
// after a crash still finds the mark.
bool put_back(int fd, const std::vector<const uint8_t*>& records, const JHeader& jh) {
  const uint8_t* zero = nullptr;
  for (const uint8_t* r : records) {
    int32_t block = load_i32(r + kJrBlock);
    if (block == 0) {
      zero = r;
      continue;
    }
    if (plat::file_pwrite(fd, r + kJrImage, kBlockSize, static_cast<int64_t>(block) * kBlockSize) != kBlockSize)
      return false;
  }
  if (plat::file_truncate(fd, jh.length) != 0 || plat::file_sync(fd) != 0) return false;
  if (!zero) return true;
  return plat::file_pwrite(fd, zero + kJrImage, kBlockSize, 0) == kBlockSize && plat::file_sync(fd) == 0;
}

// The journal's removal, flushed into its folder.
bool remove_journal(const std::string& jpath) {
  if (plat::remove_file(jpath.c_str()) != 0) return false;
  plat::sync_dir_of(jpath.c_str());
  return true;
}

}  // namespace

bool jrnl_present(const std::string& path) { return plat::entry_exists(blk_journal_name(path).c_str()); }

BlkOpenError jrnl_recover(int fd, const std::string& path) {
  const std::string jpath = blk_journal_name(path);
  if (!plat::entry_exists(jpath.c_str())) return BlkOpenError::none;
  std::string bytes;
  if (!plat::read_whole_file(jpath.c_str(), &bytes)) return BlkOpenError::journal;
  JHeader jh;
  if (!parse_header(bytes, &jh)) {
    if (!cut_short_header(bytes)) return BlkOpenError::journal;
    // The block file was never touched: the journal goes, unused.
    return remove_journal(jpath) ? BlkOpenError::none : BlkOpenError::journal;
  }
  const std::vector<const uint8_t*> records = sound_records(bytes, jh);
  if (jh.version != kJVersion1) {
    // Only the file the journal was made for is taken back: the same file
    // (not one made since under its name), still carrying the run's mark
    // (not an older copy put back in its place).  A journal that would
    // change nothing is of no use to anyone and goes.
    plat::FileId id;
    bool ours = plat::file_identity(fd, &id) && id == jh.id;
    if (ours && jh.mark != 0) {
      uint8_t block0[kBlockSize];
      ours = read_image(fd, 0, block0) && load_u32(block0 + kHdrMark) == jh.mark;
    }
    if (!ours) {
      if (plat::file_identity(fd, &id) && id == jh.id && changes_nothing(fd, records, jh))
        return remove_journal(jpath) ? BlkOpenError::none : BlkOpenError::journal;
      return BlkOpenError::stale_journal;
    }
  }
  if (!put_back(fd, records, jh)) return BlkOpenError::journal;
  return remove_journal(jpath) ? BlkOpenError::none : BlkOpenError::journal;
}

