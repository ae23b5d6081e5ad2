// itm_layout.cpp - the group stream: hash, positions, names.
//
// A group's stream is the payloads of its chain in `next` order.  A
// position (block, offset) names one stream byte; offsets outside 0..499
// count on along `next` or back along `prev`, and norm_pos does the walk.
// Blocks passed in a walk give only their heads (head_blk), so they are
// not loaded and nothing leaves the cache for them; the block finally
// addressed is taken with get_blk, or with upd_blk while the write flag is
// set.

#include <algorithm>
#include <cstring>
#include <vector>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_state.h"
#include "platform/platform.h"

namespace itm {

State state;

void add_offset(ITEMPOS* pos, int64_t delta) {
  int64_t sum = static_cast<int64_t>(pos->offset) + delta;
  if (sum > INT32_MAX || sum < INT32_MIN) zero_blk();
  pos->offset = static_cast<int32_t>(sum);
}

}  // namespace itm

using itm::kPayload;
using itm::state;

bool itm::valid_name(const char* name) {
  if (!name || !*name) return false;
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (*p & itmfmt::kLastChar) return false;
    if (++n > static_cast<size_t>(itmfmt::kNameMax)) return false;
  }
  return true;
}

BlkHeader* itm::item_file(int handle) {
  BlkHeader* hdr = blk_hdr(handle);
  if (!hdr || hdr->modulo < 1 || hdr->separation < 1) return nullptr;
  return hdr;
}

int32_t hash_itm(const char* name, int modulo) {
  if (modulo < 1) return -1;
  int32_t h = 0;
  // h stays below modulo (< 32768) between steps, so h x 10 + 255 fits.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h = h * 10 + *p;
    if (h >= modulo) h %= modulo;
  }
  return h;
}

int32_t group_start(int handle, int32_t group) {
  BlkHeader* hdr = blk_hdr(handle);
  if (!hdr || hdr->modulo < 1 || hdr->separation < 1 || group < 0 || group >= hdr->modulo)
    return -1;
  // At most 32766 x 32767 + 1, inside 32 bits.
  return group * hdr->separation + 1;
}

int itm_announce_changes(int handle, const char* const* names, int n) {
  BlkHeader* hdr = blk_hdr(handle);
  if (!hdr || hdr->modulo < 1) return 1;
  std::vector<int32_t> firsts;
  for (int i = 0; i < n; ++i) {
    int32_t first = group_start(handle, hash_itm(names[i], hdr->modulo));
    bool known = false;
    for (int32_t f : firsts) known = known || f == first;
    if (first > 0 && !known) firsts.push_back(first);
  }
  return blk_journal_chains(handle, firsts.data(), static_cast<int>(firsts.size()));
}

int64_t itm_stream_bound(int handle) {
  BlkHeader* hdr = blk_hdr(handle);
  if (!hdr) return 0;
  // A damaged header may claim more blocks than the file has; the file's
  // own length holds the bound down so that a walk round a loop ends soon.
  // Block 0 is the header: it holds no payload.
  int64_t blocks = hdr->nblocks;
  int64_t in_file = blk_walk_limit(handle);
  if (in_file < blocks) blocks = in_file;
  return blocks > 1 ? (blocks - 1) * kPayload : 0;
}

void itm_check_walk(int handle, int64_t walked) {
  if (walked < 0 || walked > itm_stream_bound(handle)) zero_blk();
}

ITEMPOS* norm_pos(ITEMPOS* pos) {
  if (pos->offset < 0) {
    int64_t steps = (kPayload - 1 - static_cast<int64_t>(pos->offset)) / kPayload;
    for (; steps > 0; --steps) {
      int32_t prev = head_blk(pos->handle, pos->block).prev;
      if (prev == 0) zero_blk();
      pos->block = prev;
      pos->offset += kPayload;
    }
  } else if (pos->offset >= kPayload) {
    for (int32_t steps = pos->offset / kPayload; steps > 0; --steps) {
      int32_t next = head_blk(pos->handle, pos->block).next;
      if (next == 0) {
        if (!state.writing) zero_blk();  // a read past the end of the chain
        if (!add_blk(pos->handle, pos->block)) zero_blk();
        next = head_blk(pos->handle, pos->block).next;
        if (next == 0) zero_blk();
      }
      pos->block = next;
      pos->offset -= kPayload;
    }
  }
  return pos;
}

uint8_t* addr_pos(ITEMPOS* pos) {
  if (pos->offset < 0 || pos->offset >= kPayload) norm_pos(pos);
  uint8_t* b = state.writing ? upd_blk(pos->handle, pos->block) : get_blk(pos->handle, pos->block);
  return blkfmt::payload(b) + pos->offset;
}

int peek_itm(ITEMPOS* pos) { return *addr_pos(pos); }

int getn_itm(ITEMPOS* pos, char* buf, int size) {
  // Bytes of one name can only run on past the whole file's payloads
  // round a loop in a damaged chain.  The bound is taken only for a name
  // longer than a payload.
  int64_t bound = -1;
  ItmRecordParser parser;
  parser.start(buf, size);
  for (;;) {
    const uint8_t* p = addr_pos(pos);
    size_t took = 0;
    const ItmRecordParser::Got got = parser.take(p, static_cast<size_t>(kPayload - pos->offset), &took);
    pos->offset += static_cast<int32_t>(took);
    if (got == ItmRecordParser::Got::end_mark) return 0;
    if (got == ItmRecordParser::Got::name) break;
    if (parser.record().head_bytes > kPayload) {
      if (bound < 0) bound = itm_stream_bound(pos->handle);
      if (parser.record().head_bytes > bound) zero_blk();
    }
  }
  pos->length = 0;
  pos->position = 0;
  return static_cast<int>(parser.record().name_chars + 1);
}

int putn_itm(ITEMPOS* pos, const char* name) {
  itm::changing(pos->handle);
  state.writing = 1;
  const size_t n = strlen(name);
  if (n == 0) {
    *addr_pos(pos) = itmfmt::kEmptyName;  // a last character of 0
    pos->offset += 1;
  }
  // A payload's share of the name at a time: one block request each.
  for (size_t done = 0; done < n;) {
    uint8_t* p = addr_pos(pos);
    const size_t k = std::min(n - done, static_cast<size_t>(kPayload - pos->offset));
    for (size_t i = 0; i < k; ++i) p[i] = static_cast<uint8_t>(name[done + i] & ~itmfmt::kLastChar);
    done += k;
    if (done == n) p[k - 1] |= itmfmt::kLastChar;
    pos->offset += static_cast<int32_t>(k);
  }
  state.writing = 0;
  itm::raw_use(pos);
  return static_cast<int>(n + 1);
}

void itm_reset_for_test() { state = itm::State{}; }
