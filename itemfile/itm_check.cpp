// itm_check.cpp - the whole-file check: header, chains, group streams.
#include "itemfile/itm_check.h"

#include <limits>
#include <set>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_state.h"

namespace {

using blkfmt::kBlockSize;
using blkfmt::kPayloadSize;

std::string num(int64_t v) { return std::to_string(v); }

struct Checker {
  Checker(int h, ItmCheck* o) : handle(h), out(o) {}
  int handle;
  ItmCheck* out;
  int32_t modulo = 0;
  int32_t separation = 1;

  void fault(int32_t group, int32_t block, std::string what) {
    out->faults.push_back({group, block, std::move(what)});
  }

  // The records of a group's stream: the payloads of its blocks back to
  // back, read by the layer's record parser a block at a time.
  bool check_stream(int32_t group, const std::vector<int32_t>& chain) {
    const int64_t total = static_cast<int64_t>(chain.size()) * kPayloadSize;
    const std::string where = "group " + num(group) + ": ";
    auto block_at = [&](int64_t at) { return chain[static_cast<size_t>(at / kPayloadSize)]; };
    std::set<std::string> names;
    char name[itmfmt::kItemBuffer];
    int64_t at = 0;  // stream offset of the next byte to read
    for (;;) {
      if (at >= total) {
        fault(group, chain.back(), where + "the records run to the end of the chain without an end mark");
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
        const int64_t off = at % kPayloadSize;
        const uint8_t* p = blkfmt::payload(get_blk(handle, block_at(at))) + off;
        size_t took = 0;
        got = parser.take(p, static_cast<size_t>(kPayloadSize - off), &took);
        at += static_cast<int64_t>(took);
      }
      if (got == ItmRecordParser::Got::end_mark) {  // behind it only a group's spare blocks from creation
        int64_t behind = static_cast<int64_t>(chain.size()) - 1 - at / kPayloadSize;
        if (behind + 1 > separation) fault(group, block_at(at), where + num(behind) + " blocks stand behind the end mark");
        return true;
      }
      const ItmRecord& rec = parser.record();
      if (got == ItmRecordParser::Got::bad_length || rec.length > total - at) {
        fault(group, block_at(start),
              where + "item '" + name + "' claims " + num(rec.length) + " bytes, more than its chain holds");
        return false;
      }
      at += rec.length;
      ++out->items;
      if (rec.name_chars == 0 || rec.name_chars >= kItemNameMax)
        fault(group, block_at(start), where + "an item name of " + num(rec.name_chars) +
                                          " characters at stream offset " + num(start));
      else if (hash_itm(name, modulo) != group)
        fault(group, block_at(start), where + "item '" + name + "' belongs in group " +
                                          num(hash_itm(name, modulo)) + " and cannot be found");
      if (rec.name_chars < kItemNameMax && !names.insert(name).second)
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

  // The blocks and their links: the one chain check every tool shares.
  const ItmChainCheck chains = check_itm_chains(handle, std::numeric_limits<size_t>::max());
  for (const ItmFinding& f : chains.findings) {
    const bool on_link = f.fault == ItmFault::outside || f.fault == ItmFault::met_twice;
    c.fault(f.chain, static_cast<int32_t>(on_link ? f.from : f.value), itm_finding_text(f));
  }
  out->group_sound = chains.chain_whole;

  // The records of every group whose chain is whole.
  for (int32_t g = 0; g < c.modulo; ++g) {
    if (!out->group_sound[g]) continue;
    std::vector<int32_t> chain;
    for (int32_t b = group_start(handle, g); b != 0; b = blkfmt::blk_next(get_blk(handle, b)))
      chain.push_back(b);
    out->group_sound[g] = c.check_stream(g, chain);
  }
}

bool itm_name_checked(const ItmCheck& check, int handle, const char* name) {
  BlkHeader* hdr = blk_hdr(handle);
  if (!hdr || hdr->modulo < 1) return false;
  int32_t g = hash_itm(name, hdr->modulo);
  return g >= 0 && static_cast<size_t>(g) < check.group_sound.size() && check.group_sound[g];
}
