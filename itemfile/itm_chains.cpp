// itm_chains.cpp - the whole-file chain check of an Item File.
//
// The heads of all blocks are read first, in one pass from the front of
// the file (peek_heads; head_blk block by block where they cannot be).
// Then one pass along every chain, a bit for each block met:
//  1. Each group's chain is walked from its first block, then the free
//     chain from the header's freehead.  A link outside the file, or to a
//     block already met (a loop, or two chains that join), ends that
//     chain's walk; so every block is read at most once and no walk loops.
//  2. Along a chain, each block's prev must name the block before it (0
//     for the first) and its state must be the chain's (0 in use, -1 free).
//  3. What no walk met lies on no chain; runs of such blocks are reported
//     as one finding.
// Findings are collected, never printed; the caller decides what they mean.
#include <cstdio>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"

namespace {

struct Checker {
  int handle;
  size_t max;
  int64_t blocks;            // whole blocks in the file, block 0 included
  std::vector<bool> met;     // a bit for each block
  ItmChainCheck result;
  std::vector<int32_t>* kept = nullptr;  // the blocks of the chain walked, when the caller keeps them
  std::vector<BlkHead> heads;            // every block's head, read in one pass; empty: head_blk each

  void add(const ItmFinding& f) {
    if (result.findings.size() < max) result.findings.push_back(f);
    ++result.total;
  }

  // False when the walk ended early: a link outside the file or to a block
  // already met.
  bool walk(int64_t first, int32_t chain, int32_t state) {
    int64_t before = 0;
    for (int64_t cur = first; cur != 0;) {
      ItmFinding f;
      f.chain = chain;
      f.from = before;
      f.value = cur;
      if (cur < 1 || cur >= blocks) {
        f.fault = ItmFault::outside;
        add(f);
        return false;
      }
      if (met[static_cast<size_t>(cur)]) {
        f.fault = ItmFault::met_twice;
        add(f);
        return false;
      }
      met[static_cast<size_t>(cur)] = true;
      if (kept) kept->push_back(static_cast<int32_t>(cur));
      const BlkHead b = static_cast<size_t>(cur) < heads.size() ? heads[static_cast<size_t>(cur)]
                                                                : head_blk(handle, static_cast<int32_t>(cur));
      const int32_t prev = b.prev;
      const int32_t next = b.next;
      const int32_t st = b.state;
      if (prev != before) {
        f.fault = ItmFault::back_link;
        f.found = prev;
        add(f);
      }
      if (st != state) {
        f.fault = ItmFault::state;
        f.found = st;
        f.expected = state;
        add(f);
      }
      before = cur;
      cur = next;
    }
    return true;
  }
};

}  // namespace

ItmChainCheck check_itm_chains(int handle, size_t max_findings, ItmChainOrder* order) {
  Checker c{handle, max_findings, 0, {}, {}, nullptr, {}};
  if (order) *order = ItmChainOrder{};
  const BlkHeader* hdr = blk_hdr(handle);
  if (!hdr || hdr->modulo < 1 || hdr->separation < 1) {
    c.add(ItmFinding{});  // not_item_file
    return c.result;
  }
  if (hdr->length % blkfmt::kBlockSize != 0) {
    ItmFinding f;
    f.fault = ItmFault::file_length;
    f.value = hdr->length;
    c.add(f);
  }
  c.blocks = blk_walk_limit(handle);
  if (hdr->nblocks != c.blocks) {
    ItmFinding f;
    f.fault = ItmFault::block_count;
    f.value = hdr->nblocks;
    f.expected = c.blocks;
    c.add(f);
  }
  c.met.assign(static_cast<size_t>(c.blocks > 0 ? c.blocks : 0), false);
  peek_heads(handle, &c.heads);

  const int32_t modulo = hdr->modulo;
  const int64_t separation = hdr->separation;
  const int32_t freehead = hdr->freehead;
  c.result.chain_whole.assign(static_cast<size_t>(modulo), false);
  if (order) {
    order->blocks.reserve(static_cast<size_t>(c.blocks > 0 ? c.blocks : 0));
    order->first.assign(static_cast<size_t>(modulo) + 1, 0);
    c.kept = &order->blocks;
  }
  for (int32_t g = 0; g < modulo; ++g) {
    const bool whole = c.walk(g * separation + 1, g, blkfmt::kStateInUse);
    c.result.chain_whole[static_cast<size_t>(g)] = whole;
    if (order) {
      if (!whole) order->blocks.resize(order->first[static_cast<size_t>(g)]);
      order->first[static_cast<size_t>(g) + 1] = order->blocks.size();
    }
  }
  c.kept = nullptr;
  c.walk(freehead, -1, blkfmt::kStateFree);

  for (int64_t k = 1; k < c.blocks;) {
    if (c.met[static_cast<size_t>(k)]) {
      ++k;
      continue;
    }
    ItmFinding f;
    f.fault = ItmFault::no_chain;
    f.value = k;
    while (k < c.blocks && !c.met[static_cast<size_t>(k)]) ++k;
    f.last = k - 1;
    c.add(f);
  }
  return c.result;
}

std::string itm_finding_text(const ItmFinding& f) {
  char chain[32];
  if (f.chain >= 0)
    std::snprintf(chain, sizeof chain, "group %d", static_cast<int>(f.chain));
  else
    std::snprintf(chain, sizeof chain, "the free chain");
  // "block 7 of group 2", or where the header starts a chain.
  char from[64];
  if (f.from == 0)
    std::snprintf(from, sizeof from, "%s starts at", f.chain >= 0 ? chain : "the free chain");
  else
    std::snprintf(from, sizeof from, "block %lld of %s links to", static_cast<long long>(f.from), chain);

  char line[160];
  const long long v = f.value;
  switch (f.fault) {
    case ItmFault::not_item_file:
      return "no open Item File";
    case ItmFault::file_length:
      std::snprintf(line, sizeof line, "the file's length, %lld bytes, is not a whole number of blocks", v);
      break;
    case ItmFault::block_count:
      std::snprintf(line, sizeof line, "the header counts %lld blocks, the file holds %lld", v,
                    static_cast<long long>(f.expected));
      break;
    case ItmFault::outside:
      std::snprintf(line, sizeof line, "%s block %lld, outside the file", from, v);
      break;
    case ItmFault::met_twice:
      std::snprintf(line, sizeof line, "%s block %lld, which lies on a chain already", from, v);
      break;
    case ItmFault::back_link:
      std::snprintf(line, sizeof line, "block %lld of %s links back to block %lld, not %lld", v, chain,
                    static_cast<long long>(f.found), static_cast<long long>(f.from));
      break;
    case ItmFault::state:
      std::snprintf(line, sizeof line, "block %lld of %s has state %lld, not %lld", v, chain,
                    static_cast<long long>(f.found), static_cast<long long>(f.expected));
      break;
    case ItmFault::no_chain:
      if (f.last > f.value)
        std::snprintf(line, sizeof line, "blocks %lld to %lld lie on no chain", v, static_cast<long long>(f.last));
      else
        std::snprintf(line, sizeof line, "block %lld lies on no chain", v);
      break;
  }
  return line;
}
