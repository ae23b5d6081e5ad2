// itm_check.cpp - the whole-file check: header, chains, group streams.
//
// What it costs: the chain check reads the head of every block once; a
// group's stream is then followed along the chain that check kept, and
// only the blocks that hold a record's head (its name and length field)
// or the end mark are read, each once, without going through the cache.
// Data is passed by its length, never read: every point of the check
// (itm_check.h) is about heads, links and lengths.  A group's names go
// into one buffer and a table reused from group to group, so the check
// makes no allocation per item.
#include "itemfile/itm_check.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_state.h"

namespace {

using blkfmt::kBlockSize;
using blkfmt::kPayloadSize;

std::string num(int64_t v) { return std::to_string(v); }

// The names met in one group: their characters back to back in `chars_`,
// and an open-addressed table of where each begins, plus 1 (0: an empty
// slot).
class GroupNames {
 public:
  // Empties the table slot by slot, so that a small group after a large
  // one costs no more than its own names.
  void clear() {
    chars_.clear();
    for (size_t i : filled_) slots_[i] = 0;
    filled_.clear();
  }
  // False when the name was met before in this group.
  bool insert(std::string_view name) {
    if (2 * (filled_.size() + 1) > slots_.size()) grow();
    const size_t at = chars_.size();
    chars_.append(name);
    chars_.push_back('\0');
    if (place(name, static_cast<uint32_t>(at) + 1)) return true;
    chars_.resize(at);
    return false;
  }

 private:
  static uint64_t hash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
  }
  std::string_view at(uint32_t slot) const { return std::string_view(chars_.data() + slot - 1); }
  // Puts `mark` (where the name begins, plus 1) in the name's slot; false
  // when a slot already holds the same name.
  bool place(std::string_view name, uint32_t mark) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = mark;
        filled_.push_back(i);
        return true;
      }
      if (at(slots_[i]) == name) return false;
    }
  }
  void grow() {
    std::vector<uint32_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0u);
    filled_.clear();
    for (uint32_t mark : old)
      if (mark != 0) place(at(mark), mark);
  }

  std::string chars_;
  std::vector<uint32_t> slots_;
  std::vector<size_t> filled_;  // the slots in use
};

struct Checker {
  Checker(int h, ItmCheck* o) : handle(h), out(o) {}
  int handle;
  ItmCheck* out;
  int32_t modulo = 0;
  int32_t separation = 1;
  GroupNames names;

  void fault(int32_t group, int32_t block, std::string what) {
    out->faults.push_back({group, block, std::move(what)});
  }

  // The records of a group's stream: the payloads of its chain's blocks
  // back to back, read by the layer's record parser a block at a time.
  bool check_stream(int32_t group, const int32_t* chain, size_t length) {
    const int64_t total = static_cast<int64_t>(length) * kPayloadSize;
    const std::string where = "group " + num(group) + ": ";
    auto block_at = [&](int64_t at) { return chain[static_cast<size_t>(at / kPayloadSize)]; };
    uint8_t held[kBlockSize];  // the block last read, the chain's `held_at`th
    size_t held_at = length;
    names.clear();
    char name[itmfmt::kItemBuffer];
    int64_t at = 0;  // stream offset of the next byte to read
    for (;;) {
      if (at >= total) {
        fault(group, chain[length - 1], where + "the records run to the end of the chain without an end mark");
        return false;
      }
      const int64_t start = at;
      ItmRecordParser parser;
      parser.start(name, sizeof name);
      ItmRecordParser::Got got = ItmRecordParser::Got::more;
      while (got == ItmRecordParser::Got::more || got == ItmRecordParser::Got::name) {
        if (at >= total) {
          if (parser.name_read())
            fault(group, block_at(start), where + "the length of item '" + name + "' runs past the chain");
          else
            fault(group, block_at(start), where + "a name at stream offset " + num(start) + " runs past the chain");
          return false;
        }
        const size_t k = static_cast<size_t>(at / kPayloadSize);
        if (k != held_at) {
          peek_blk(handle, chain[k], held);
          held_at = k;
        }
        const int64_t off = at % kPayloadSize;
        size_t took = 0;
        got = parser.take(blkfmt::payload(held) + off, static_cast<size_t>(kPayloadSize - off), &took);
        at += static_cast<int64_t>(took);
      }
      if (got == ItmRecordParser::Got::end_mark) {  // behind it only a group's spare blocks from creation
        int64_t behind = static_cast<int64_t>(length) - 1 - at / kPayloadSize;
        if (behind + 1 > separation) fault(group, block_at(at), where + num(behind) + " blocks stand behind the end mark");
        return true;
      }
      const ItmRecord& rec = parser.record();
      if (got == ItmRecordParser::Got::bad_length || rec.length > total - at) {
        fault(group, block_at(start),
              where + "item '" + name + "' claims " + num(rec.length) + " bytes, more than its chain holds");
        return false;
      }
      at += rec.length;  // the data: passed, not read
      ++out->items;
      if (rec.name_chars == 0 || rec.name_chars >= kItemNameMax)
        fault(group, block_at(start), where + "an item name of " + num(rec.name_chars) +
                                          " characters at stream offset " + num(start));
      else if (hash_itm(name, modulo) != group)
        fault(group, block_at(start), where + "item '" + name + "' belongs in group " +
                                          num(hash_itm(name, modulo)) + " and cannot be found");
      // A name too long to keep whole is a fault already; it is not compared.
      if (rec.name_chars < kItemNameMax && !names.insert(name))
        fault(group, block_at(start), where + "item '" + name + "' is stored twice");
    }
  }
};

}  // namespace

void itm_check_file(int handle, ItmCheck* out) {
  *out = ItmCheck{};
  BlkHeader* hdr = blk_hdr(handle);
  if (!hdr || hdr->kind != blkfmt::kKindGrouped || hdr->modulo < 1 || hdr->separation < 1) {
    out->faults.push_back({-1, 0, "block 0 is not the header of an Item File"});
    return;
  }
  Checker c(handle, out);
  c.modulo = hdr->modulo;
  c.separation = hdr->separation;
  out->blocks = blk_walk_limit(handle);

  // The blocks and their links: the one chain check every tool shares,
  // which keeps each whole chain's blocks in order for the streams.
  ItmChainOrder order;
  const ItmChainCheck chains = check_itm_chains(handle, std::numeric_limits<size_t>::max(), &order);
  for (const ItmFinding& f : chains.findings) {
    const bool on_link = f.fault == ItmFault::outside || f.fault == ItmFault::met_twice;
    c.fault(f.chain, static_cast<int32_t>(on_link ? f.from : f.value), itm_finding_text(f));
  }
  out->group_sound = chains.chain_whole;

  // The records of every group whose chain is whole.
  for (int32_t g = 0; g < c.modulo; ++g) {
    if (!out->group_sound[g]) continue;
    const size_t first = order.first[static_cast<size_t>(g)];
    out->group_sound[g] = c.check_stream(g, order.blocks.data() + first, order.first[static_cast<size_t>(g) + 1] - first);
  }
}

bool itm_name_checked(const ItmCheck& check, int handle, const char* name) {
  BlkHeader* hdr = blk_hdr(handle);
  if (!hdr || hdr->modulo < 1) return false;
  int32_t g = hash_itm(name, hdr->modulo);
  return g >= 0 && static_cast<size_t>(g) < check.group_sound.size() && check.group_sound[g];
}
