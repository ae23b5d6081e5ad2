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

  // The records of a group's stream: the payloads of its blocks back to back.
  bool check_stream(int32_t group, const std::vector<int32_t>& chain) {
    std::string s;
    s.reserve(chain.size() * kPayloadSize);
    for (int32_t b : chain) {
      const uint8_t* p = blkfmt::payload(get_blk(handle, b));
      s.append(reinterpret_cast<const char*>(p), kPayloadSize);
    }
    const std::string where = "group " + num(group) + ": ";
    auto block_at = [&](size_t at) { return chain[at / kPayloadSize]; };
    std::set<std::string> names;
    size_t at = 0;
    for (;;) {
      if (at >= s.size()) {
        fault(group, chain.back(), where + "the records run to the end of the chain without an end mark");
        return false;
      }
      if (static_cast<uint8_t>(s[at]) == itmfmt::kEndMark) {  // the end mark; behind it only a group's spare blocks from creation
        size_t behind = chain.size() - 1 - at / kPayloadSize;
        if (behind + 1 > static_cast<size_t>(separation))
          fault(group, chain[at / kPayloadSize],
                where + num(static_cast<int64_t>(behind)) + " blocks stand behind the end mark");
        return true;
      }
      size_t start = at;
      std::string name;
      for (;;) {
        if (at >= s.size()) {
          fault(group, block_at(start), where + "a name at stream offset " + num(start) + " runs past the chain");
          return false;
        }
        const uint8_t c = static_cast<uint8_t>(s[at++]);
        if (itmfmt::name_char(c)) name.push_back(static_cast<char>(itmfmt::name_char(c)));
        if (itmfmt::ends_name(c)) break;
      }
      if (at + itmfmt::kLengthSize > s.size()) {
        fault(group, block_at(start), where + "the length of item '" + name + "' runs past the chain");
        return false;
      }
      const auto* u = reinterpret_cast<const uint8_t*>(s.data() + at);
      int32_t length = blkfmt::load_i32(u);
      at += itmfmt::kLengthSize;
      if (length < 0 || static_cast<uint64_t>(length) > s.size() - at) {
        fault(group, block_at(start),
              where + "item '" + name + "' claims " + num(length) + " bytes, more than its chain holds");
        return false;
      }
      at += static_cast<size_t>(length);
      ++out->items;
      if (name.empty() || name.size() >= static_cast<size_t>(kItemNameMax))
        fault(group, block_at(start), where + "an item name of " + num(static_cast<int64_t>(name.size())) +
                                          " characters at stream offset " + num(start));
      else if (hash_itm(name.c_str(), modulo) != group)
        fault(group, block_at(start), where + "item '" + name + "' belongs in group " +
                                          num(hash_itm(name.c_str(), modulo)) + " and cannot be found");
      if (!names.insert(name).second)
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
