// chains_test.cpp - the resizer on files whose groups are densely packed,
// and on files whose chains do not account for every block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blockstore/block_format.h"
#include "platform/testing/run_program.h"
#include "rebin/tests/fixtures.h"

using Result = plat_test::Run;
using rebin_test::Items;

namespace {

// Block b of the raw file starts at byte b * kBlock. Block 0 holds the header, since the
// free-chain head is read from block 0.
constexpr int kBlock = blkfmt::kBlockSize;

// Runs the built program with no input and a 20-second limit, so a question or a looping walk ends
// the run instead of hanging the test.
Result rebin(const std::vector<std::string>& args) {
  plat_test::RunOptions o;
  o.no_stdin = true;
  o.timeout_seconds = 20;
  return plat_test::run_program(plat_test::bin_dir() + "/rebin", args, o);
}

// Reads the 32-bit field at byte offset `field` inside block `block` of a file image held in
// memory. The caller must keep both inside the string.
int32_t word(const std::string& f, int32_t block, int field) {
  return blkfmt::load_i32(reinterpret_cast<const uint8_t*>(f.data()) + static_cast<size_t>(block) * kBlock + field);
}

// Overwrites 4 bytes with 4 bytes, so the image keeps its size and every later block keeps its
// offset.
void put32(std::string* f, int32_t block, int field, int32_t v) {
  uint8_t b[4];
  blkfmt::store_i32(b, v);
  f->replace(static_cast<size_t>(block) * kBlock + field, 4, reinterpret_cast<const char*>(b), 4);
}

// A chain's blocks, read from the file's bytes.
std::vector<int32_t> chain(const std::string& f, int32_t first) {
  std::vector<int32_t> out;
  // Follows the next links until a link of 0 or 1000 blocks, so a chain that loops cannot keep
  // this helper running.
  for (int32_t b = first; b != 0 && out.size() < 1000; b = word(f, b, blkfmt::kBlkNext)) out.push_back(b);
  return out;
}

// Each test gets a fresh temporary directory, so scratch-file checks see only that test's files.
class RebinChains : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = plat_test::make_temp_dir("rebin_chains"); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The first stdout line of every run: a leading newline, the path as given, then two spaces
  // before Mod/Sep.
  std::string title(const std::string& f, int modulo, int separation) const {
    return "\nREBIN V2.4 : " + f + "  Mod/Sep=" + std::to_string(modulo) + "/" + std::to_string(separation) + "\n";
  }
  std::string dir_;
};

// 1,300 empty items with two-letter names in one group: 6 bytes each on
// 16 of the file's 17 data blocks.  The walk must not count more bytes
// than the stream holds.
TEST_F(RebinChains, DenselyPackedGroupReportsAsSound) {
  Items items;
  for (int i = 0; i < 1300; ++i) {
    // Names run from "Aa" to "YZ": i / 52 picks the first letter (0..24 for i < 1300), and k picks
    // one of 52 second letters, lower case then upper. All 1300 names differ.
    const int k = i % 52;
    items.push_back({{static_cast<char>('A' + i / 52), static_cast<char>(k < 26 ? 'a' + k : 'A' + k - 26)}, ""});
  }
  std::string f = path("dense.dat");
  rebin_test::make_item_file(f, 1, 1, items);
  Result r = rebin({f});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Each item counts 2 name bytes + 4 length bytes + 0 data = 6, so 7800 in all. 7800 / 8000 =
  // 97.5 prints as 97, so the percentage is cut, not rounded.
  EXPECT_EQ(r.out, title(f, 1, 1) +
                       "7800 Bytes in 1300 Items = 6 Bytes/Item Avg.\n"
                       "500 Bytes per Block and 16 Blocks = 8000 Bytes for Data.\n"
                       "7800 Bytes Used out of 8000 Bytes Available = 97% Utilization.\n"
                       "Recommended Modulo: 19.\n");
  // Without -m the resize uses the recommended Modulo, so the rebuilt file is checked for 19.
  r = rebin({"-r", f});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1300 Items Copied\n"), std::string::npos);
  rebin_test::Contents c = rebin_test::read_item_file(f);
  EXPECT_EQ(c.modulo, 19);
  EXPECT_EQ(c.items.size(), 1300u);
}

// A zeroed block, the hole a crash leaves, in the middle of a group's
// chain: its end mark hides the items behind it.  The report refuses to
// count, the resize refuses to start, and the file stays as it was.
TEST_F(RebinChains, ZeroedBlockIsDamage) {
  std::string f = path("hole.dat");
  Items items;
  for (int i = 0; i < 5; ++i) items.push_back({"item" + std::to_string(i), rebin_test::pattern(400, i)});
  rebin_test::make_item_file(f, 1, 1, items);
  std::string raw = plat_test::read_file(f);
  std::vector<int32_t> g = chain(raw, 1);
  ASSERT_EQ(g.size(), 5u);
  // g[0] is block 1, where group 0 starts. Zeroing g[1] wipes its back link, state and next link
  // alike.
  raw.replace(static_cast<size_t>(g[1]) * kBlock, kBlock, std::string(kBlock, '\0'));
  plat_test::write_file(f, raw);

  // The zeroed block's back-link field reads 0 where its predecessor, block 1, is expected. The
  // three blocks after the hole become unreachable, which produces the "lie on no chain" finding.
  std::string damage = "\nERROR!!! - '" + f + "' is damaged:\n"
                       "           block " + std::to_string(g[1]) + " of group 0 links back to block 0, not 1\n";
  Result r = rebin({f});
  EXPECT_EQ(r.status, 1);
  // Only the title reaches stdout; no figures are printed for a damaged file.
  EXPECT_EQ(r.out, title(f, 1, 1));
  EXPECT_EQ(r.err.substr(0, damage.size()), damage) << r.err;
  EXPECT_NE(r.err.find(" lie on no chain\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Resizing Aborted"), std::string::npos);

  // The refusal happens before any copy, whether the new Modulo differs from the old (7) or equals
  // it (1). So the source bytes match and no scratch file is left.
  for (const char* m : {"-m7", "-m1"}) {
    r = rebin({"-r", m, f});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, title(f, 1, 1));
    EXPECT_EQ(r.err.substr(0, damage.size()), damage);
    // 31 is the length of the fixed "Resizing Aborted" line, so this checks that it ends stderr.
    EXPECT_EQ(r.err.substr(r.err.size() - 31), "           Resizing Aborted!!!\n");
    EXPECT_EQ(plat_test::read_file(f), raw);
    EXPECT_FALSE(plat_test::file_exists(path("hole.$$$")));
  }
}

// Other broken chains: each refused with the damage message, the source
// left as it was.
TEST_F(RebinChains, BrokenChainsAreDamage) {
  std::string base_file = path("base.dat");
  // Two 900-byte items in Modulo 2, one per group, each needing two blocks. g0 starts at block 1
  // and g1 at block 2, and the file has a non-empty free chain to point into.
  rebin_test::make_item_file(base_file, 2, 1, {{"b", rebin_test::pattern(900, 1)}, {"a", rebin_test::pattern(900, 2)}});
  const std::string base = plat_test::read_file(base_file);
  const std::vector<int32_t> g0 = chain(base, 1), g1 = chain(base, 2);
  const int32_t freehead = word(base, 0, blkfmt::kHdrFreehead);
  ASSERT_EQ(g0.size(), 2u);
  ASSERT_EQ(g1.size(), 2u);
  ASSERT_NE(freehead, 0);
  struct Case {
    const char* what;
    int32_t block, field, value;
    std::string finding;
  } cases[] = {
      {"a chain that loops", g1[1], blkfmt::kBlkNext, g1[0],
       "block " + std::to_string(g1[1]) + " of group 1 links to block 2, which lies on a chain already"},
      {"a group running into the free chain", g0[1], blkfmt::kBlkNext, freehead,
       "the free chain starts at block " + std::to_string(freehead) + ", which lies on a chain already"},
      {"a group block marked free", g0[1], blkfmt::kBlkState, -1,
       "block " + std::to_string(g0[1]) + " of group 0 has state -1, not 0"},
      {"a link outside the file", g1[1], blkfmt::kBlkNext, 5000,
       "block " + std::to_string(g1[1]) + " of group 1 links to block 5000, outside the file"},
  };
  // Every case patches a fresh copy of the untouched base, so only one field differs from a valid
  // file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = path("broken.dat");
    std::string raw = base;
    put32(&raw, c.block, c.field, c.value);
    plat_test::write_file(f, raw);
    // Both option sets must stop at the same check, leave the bytes unchanged and create no
    // scratch file.
    for (const char* opt : {"-i", "-r"}) {
      Result r = rebin({opt, f});
      EXPECT_EQ(r.status, 1) << opt;
      EXPECT_EQ(r.out, title(f, 2, 1)) << opt;
      EXPECT_EQ(r.err.find("\nERROR!!! - '" + f + "' is damaged:\n"), 0u) << r.err;
      EXPECT_NE(r.err.find("           " + c.finding + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(plat_test::read_file(f), raw);
      EXPECT_FALSE(plat_test::file_exists(path("broken.$$$")));
    }
  }
}

// Ten findings are shown; the rest are counted.
TEST_F(RebinChains, LongListsOfFindingsAreCut) {
  std::string f = path("many.dat");
  // An empty file with separation 1 gives group g exactly block g + 1, so blocks 1 to 25 are the
  // 25 group heads.
  rebin_test::make_item_file(f, 25, 1, {});
  std::string raw = plat_test::read_file(f);
  for (int32_t b = 1; b <= 25; ++b) put32(&raw, b, blkfmt::kBlkState, 7);
  plat_test::write_file(f, raw);
  Result r = rebin({f});
  EXPECT_EQ(r.status, 1);
  std::string want = "\nERROR!!! - '" + f + "' is damaged:\n";
  for (int32_t b = 1; b <= 10; ++b)
    want += "           block " + std::to_string(b) + " of group " + std::to_string(b - 1) + " has state 7, not 0\n";
  // 25 bad states give 25 findings: the first 10 are listed in block order, and the other 15 are
  // counted in one line.
  want += "           ... and 15 more\n";
  EXPECT_EQ(r.err, want);
}

}  // namespace
