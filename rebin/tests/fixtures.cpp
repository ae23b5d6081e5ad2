// fixtures.cpp - building and reading back Item Files for the tests.
#include "rebin/tests/fixtures.h"

#include <cstdio>
#include <cstdlib>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"

namespace rebin_test {

namespace {
// Aborts the whole test program, so a fixture that cannot build or read a file never passes as a
// test result.
[[noreturn]] void fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "fixture: %s failed for %s\n", what, path.c_str());
  std::abort();
}
}  // namespace

void make_item_file(const std::string& path, int modulo, int separation, const Items& items) {
  BlkHeader tmpl;
  tmpl.kind = 1;
  tmpl.modulo = static_cast<int16_t>(modulo);
  tmpl.separation = static_cast<int16_t>(separation);
  // crea_blk must return exactly 1. Any other value, including other non-negative ones, is treated
  // as failure.
  if (crea_blk(path.c_str(), &tmpl) != 1) fail("crea_blk", path);
  int h = open_blk_rw(path.c_str());
  if (h < 0) fail("open_blk_rw", path);
  for (const auto& [name, data] : items) {
    ITEMPOS pos;
    if (open_itm(h, &pos, name.c_str()) < 0) fail("open_itm", name);
    // An empty item is still created by open_itm and clos_itm; only the write is skipped.
    if (!data.empty()) writ_itm(&pos, data.data(), static_cast<int32_t>(data.size()));
    clos_itm(&pos);
  }
  clos_blk(h);
}

// Works in two passes. The first walks each group's stream, counting every record and collecting
// names, duplicates included. The second looks each name up with find_itm, so a repeated name
// keeps one map entry holding whatever find_itm returns.
Contents read_item_file(const std::string& path) {
  Contents c;
  int h = open_blk_ro(path.c_str());
  if (h < 0) fail("open_blk_ro", path);
  const BlkHeader* hdr = blk_hdr(h);
  c.modulo = hdr->modulo;
  c.separation = hdr->separation;
  c.nblocks = hdr->nblocks;
  std::vector<std::string> names;
  char name[kItemNameMax];
  for (int32_t g = 0; g < c.modulo; ++g) {
    GroupWalk w;
    walk_group(&w, h, g);
    int32_t length = 0;
    while (walk_item(&w, name, sizeof name, &length)) {
      walk_pass(&w);
      names.push_back(name);
      ++c.records;
    }
    // After the walk, w.pos.block is the block holding the group's end mark. A non-zero next link
    // there means the chain goes on past the data.
    if (blkfmt::blk_next(get_blk(h, w.pos.block)) != 0) c.useless = true;
  }
  for (const std::string& n : names) {
    ITEMPOS pos;
    if (find_itm(h, &pos, n.c_str()) != 1) fail("find_itm", n);
    std::string data(static_cast<size_t>(pos.length), '\0');
    if (!data.empty()) read_itm(&pos, data.data(), pos.length);
    c.items[n] = data;
  }
  clos_blk(h);
  return c;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Each step of a 32-bit linear congruential sequence gives one byte from bits 16 to 23, so the
  // same seed always gives the same bytes.
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace rebin_test
