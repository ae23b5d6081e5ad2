// chains_test.cpp - the whole-file chain check: sound files pass, each kind
// of broken chain is named, every block is read once, and the verdict
// agrees with the test suite's own check of the bytes on disk.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockstore/blockstore.h"
#include "blockstore/testing/blk_testing.h"
#include "blockstore/testing/check_file.h"
#include "itemfile/itemfile.h"
#include "itemfile/tests/itm_check.h"
#include "platform/testing/run_program.h"

namespace {

constexpr int kBlock = blkfmt::kBlockSize;

void put32(std::string* f, size_t at, int32_t v) {
  uint8_t b[4];
  blkfmt::store_i32(b, v);
  f->replace(at, 4, reinterpret_cast<const char*>(b), 4);
}

// The texts of the no_chain findings for a set of blocks: runs of
// consecutive numbers make one finding each.
std::vector<std::string> stranded(std::vector<int32_t> blocks) {
  std::sort(blocks.begin(), blocks.end());
  std::vector<std::string> out;
  for (size_t i = 0; i < blocks.size();) {
    size_t j = i;
    while (j + 1 < blocks.size() && blocks[j + 1] == blocks[j] + 1) ++j;
    out.push_back(j == i ? "block " + std::to_string(blocks[i]) + " lies on no chain"
                         : "blocks " + std::to_string(blocks[i]) + " to " + std::to_string(blocks[j]) +
                               " lie on no chain");
    i = j + 1;
  }
  return out;
}

std::string s(int32_t n) { return std::to_string(n); }

class Chains : public ::testing::Test {
 protected:
  void SetUp() override {
    blk_reset_for_test();
    itm_reset_for_test();
    set_blkpolicy(BlkPolicy::roomy());
    set_blklimit(50);
    path_ = plat_test::make_temp_dir("chains") + "/chains.itm";
  }
  void TearDown() override { blk_reset_for_test(); }

  // Modulo 2: group 0 ("b", 700 bytes) on two blocks, group 1 ("a", 1200
  // bytes) on three, and the rest of the two 8-block extensions on the
  // free chain.  The chains are noted and the file closed.
  void build() {
    int h = make_item_file(path_, 2, 1);
    ASSERT_GE(h, 0);
    put_item(h, "b", std::string(700, 'b'));
    put_item(h, "a", std::string(1200, 'a'));
    g0_ = chain_from(h, 1);
    g1_ = chain_from(h, 2);
    free_ = free_chain(h);
    ASSERT_EQ(g0_.size(), 2u);
    ASSERT_EQ(g1_.size(), 3u);
    ASSERT_GE(free_.size(), 3u);
    clos_blk(h);
    base_ = plat_test::read_file(path_);
  }

  // The check's finding texts for the file's bytes.
  std::vector<std::string> check(const std::string& bytes, int64_t* total = nullptr) {
    plat_test::write_file(path_, bytes);
    int h = open_blk_ro(path_.c_str());
    EXPECT_GE(h, 0);
    if (h < 0) return {"cannot open"};
    ItmChainCheck c = check_itm_chains(h);
    clos_blk(h);
    std::vector<std::string> out;
    for (const ItmFinding& f : c.findings) out.push_back(itm_finding_text(f));
    if (total) *total = c.total;
    EXPECT_EQ(c.total, static_cast<int64_t>(c.findings.size()));
    return out;
  }

  std::string path_, base_;
  std::vector<int32_t> g0_, g1_, free_;
};

TEST_F(Chains, SoundFilesHaveNoFindings) {
  // New files, with and without spare blocks behind the end marks.
  for (int sep : {1, 3}) {
    int h = make_item_file(path_, 5, sep);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(check_itm_chains(h).sound()) << sep;
    put_item(h, "x", std::string(2000, 'x'));
    EXPECT_TRUE(check_itm_chains(h).sound()) << sep;  // the open file, through the cache
    clos_blk(h);
  }
  build();
  EXPECT_EQ(check(base_), std::vector<std::string>{});
  // After deletes, the free chain holds the groups' old blocks too.
  int h = open_blk_rw(path_.c_str());
  ITEMPOS p;
  ASSERT_EQ(dele_itm(h, &p, "a"), 1);
  ASSERT_EQ(dele_itm(h, &p, "b"), 1);
  ItmChainCheck c = check_itm_chains(h);
  EXPECT_TRUE(c.sound());
  EXPECT_TRUE(c.findings.empty());
  clos_blk(h);
}

// One piece of damage each, and exactly what the check says about it.
TEST_F(Chains, EachBrokenChainIsNamed) {
  build();
  const int32_t blocks = static_cast<int32_t>(base_.size() / kBlock);
  auto at = [](int32_t block, int field) { return static_cast<size_t>(block) * kBlock + field; };
  auto zero = [&](std::string* f, int32_t block) { f->replace(at(block, 0), kBlock, std::string(kBlock, '\0')); };
  std::vector<int32_t> free_tail(free_.begin() + 2, free_.end());
  std::vector<int32_t> free_after_1(free_.begin() + 1, free_.end());

  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
    std::vector<std::string> findings;
  };
  std::vector<Case> cases = {
      {"a zeroed block in the middle of a group's chain",
       [&](std::string* f) { zero(f, g1_[1]); },
       {"block " + s(g1_[1]) + " of group 1 links back to block 0, not " + s(g1_[0]),
        stranded({g1_[2]}).at(0)}},
      {"a zeroed last block of a group's chain",
       [&](std::string* f) { zero(f, g1_[2]); },
       {"block " + s(g1_[2]) + " of group 1 links back to block 0, not " + s(g1_[1])}},
      {"a zeroed first block: the group looks empty, its other blocks are stranded",
       [&](std::string* f) { zero(f, g1_[0]); },
       stranded({g1_[1], g1_[2]})},
      {"a zeroed block on the free chain",
       [&](std::string* f) { zero(f, free_[1]); },
       [&] {
         std::vector<std::string> v = {"block " + s(free_[1]) + " of the free chain links back to block 0, not " + s(free_[0]),
                                       "block " + s(free_[1]) + " of the free chain has state 0, not -1"};
         for (const std::string& t : stranded(free_tail)) v.push_back(t);
         return v;
       }()},
      {"a chain that loops back to its first block",
       [&](std::string* f) { put32(f, at(g1_[2], blkfmt::kBlkNext), g1_[0]); },
       {"block " + s(g1_[2]) + " of group 1 links to block " + s(g1_[0]) + ", which lies on a chain already"}},
      {"a chain that runs into another group",
       [&](std::string* f) { put32(f, at(g0_[1], blkfmt::kBlkNext), g1_[0]); },
       {"block " + s(g1_[0]) + " of group 0 links back to block 0, not " + s(g0_[1]),
        "group 1 starts at block " + s(g1_[0]) + ", which lies on a chain already"}},
      {"a link outside the file",
       [&](std::string* f) { put32(f, at(g0_[1], blkfmt::kBlkNext), blocks); },
       {"block " + s(g0_[1]) + " of group 0 links to block " + s(blocks) + ", outside the file"}},
      {"a free chain starting outside the file",
       [&](std::string* f) { put32(f, blkfmt::kHdrFreehead, 100000); },
       [&] {
         std::vector<std::string> v = {"the free chain starts at block 100000, outside the file"};
         for (const std::string& t : stranded(free_)) v.push_back(t);
         return v;
       }()},
      {"a back link that names another block",
       [&](std::string* f) { put32(f, at(g1_[1], blkfmt::kBlkPrev), g0_[0]); },
       {"block " + s(g1_[1]) + " of group 1 links back to block " + s(g0_[0]) + ", not " + s(g1_[0])}},
      {"a group's block marked free",
       [&](std::string* f) { put32(f, at(g0_[1], blkfmt::kBlkState), -1); },
       {"block " + s(g0_[1]) + " of group 0 has state -1, not 0"}},
      {"the free chain cut short",
       [&](std::string* f) { put32(f, at(free_[0], blkfmt::kBlkNext), 0); },
       stranded(free_after_1)},
      {"a header that counts more blocks than the file holds",
       [&](std::string* f) { put32(f, blkfmt::kHdrNblocks, blocks + 8); },
       {"the header counts " + s(blocks + 8) + " blocks, the file holds " + s(blocks)}},
      {"a file cut short inside its last block",
       [&](std::string* f) { f->resize(f->size() - 100); },
       [&] {
         std::vector<std::string> v = {"the file's length, " + std::to_string(base_.size() - 100) +
                                           " bytes, is not a whole number of blocks",
                                       "the header counts " + s(blocks) + " blocks, the file holds " + s(blocks - 1)};
         // The chain that held the file's last block now leads outside the
         // file, and whatever followed that block is stranded.
         for (auto [chain, name] : {std::pair{&g0_, "group 0"}, {&g1_, "group 1"}, {&free_, "the free chain"}}) {
           auto it = std::find(chain->begin(), chain->end(), blocks - 1);
           if (it == chain->end()) continue;
           EXPECT_NE(it, chain->begin());
           v.push_back("block " + s(*(it - 1)) + " of " + name + " links to block " + s(blocks - 1) +
                       ", outside the file");
           for (const std::string& t : stranded(std::vector<int32_t>(it + 1, chain->end()))) v.push_back(t);
         }
         return v;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = base_;
    c.damage(&f);
    EXPECT_EQ(check(f), c.findings);
  }
}

// Linear in the file's size: with a cache of two blocks, every block is
// read from disk once, whether the chains are sound or all of them lead
// back into one loop.
TEST_F(Chains, EveryBlockIsReadOnce) {
  set_blklimit(2);
  int h = make_item_file(path_, 7, 1);
  ASSERT_GE(h, 0);
  for (int i = 0; i < 7; ++i) put_item(h, std::string(1, static_cast<char>('a' + i)), std::string(60000, 'z'));
  const int32_t blocks = blk_hdr(h)->nblocks;
  clos_blk(h);
  std::string f = plat_test::read_file(path_);
  ASSERT_GT(blocks, 800);

  auto reads_of = [&](const std::string& bytes, int64_t* total) {
    plat_test::write_file(path_, bytes);
    int r = open_blk_ro(path_.c_str());
    EXPECT_GE(r, 0);
    int64_t before = blk_disk_reads();
    ItmChainCheck c = check_itm_chains(r, 5);
    int64_t reads = blk_disk_reads() - before;
    *total = c.total;
    EXPECT_LE(c.findings.size(), 5u);
    clos_blk(r);
    return reads;
  };
  int64_t total = -1;
  EXPECT_EQ(reads_of(f, &total), blocks - 1);
  EXPECT_EQ(total, 0);
  for (int32_t b = 1; b < blocks; ++b) put32(&f, static_cast<size_t>(b) * kBlock, 1);  // every next -> 1
  EXPECT_LE(reads_of(f, &total), blocks - 1);
  EXPECT_GT(total, 0);
}

// Random damage to link and state words: the layer's check (through the
// block store) and the test suite's check of the raw bytes must agree on
// whether the file is sound.  The seed is printed; CHAINS_SEED replays it.
TEST_F(Chains, AgreesWithTheRawCheckOnRandomDamage) {
  build();
  unsigned seed = 7919;
  if (const char* v = std::getenv("CHAINS_SEED")) seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
  std::printf("seed %u (CHAINS_SEED)\n", seed);
  std::mt19937 rng(seed);
  const uint32_t blocks = static_cast<uint32_t>(base_.size() / kBlock);
  int damaged = 0;
  for (int n = 0; n < 300; ++n) {
    std::string f = base_;
    std::string what;
    for (int k = 0, pieces = 1 + static_cast<int>(rng() % 2); k < pieces; ++k) {
      uint32_t block = 1 + rng() % (blocks - 1);
      uint32_t word = rng() % 3;
      int32_t value = static_cast<int32_t>(rng() % (blocks + 3)) - 1;  // -1 .. blocks + 1
      if (rng() % 4 == 0) value = 0;
      put32(&f, static_cast<size_t>(block) * kBlock + 4 * word, value);
      what += " word " + std::to_string(word) + " of block " + std::to_string(block) + " = " + std::to_string(value);
    }
    SCOPED_TRACE("case " + std::to_string(n) + ":" + what);
    int64_t total = 0;
    check(f, &total);
    const std::string raw = check_blk_file(path_, group_heads(2, 1));
    EXPECT_EQ(total == 0, raw.empty()) << raw;
    if (!raw.empty()) ++damaged;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%d of 300 cases damaged\n", damaged);
  EXPECT_GT(damaged, 100);
}

}  // namespace
