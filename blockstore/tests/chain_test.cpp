// Block chains and the free chain: new_blk, free_blk, join_blk, add_blk.
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "blockstore/testing/blk_testing.h"
#include "blockstore/testing/check_file.h"
#include "blockstore/tests/test_util.h"
#include "platform/platform.h"

namespace {

using namespace blktest;
using namespace blkfmt;

class ChainTest : public BothPolicies {
 protected:
  // Opens a fresh grouped file of the given shape.
  int fresh(int modulo, int separation) {
    path = fresh_dir("chain") + "/f";
    make_grouped(path, modulo, separation);
    int h = open_blk_rw(path.c_str());
    EXPECT_GE(h, 0);
    return h;
  }
  // The chain from a block, following next (through get_blk).
  std::vector<int32_t> chain(int h, int32_t from) {
    std::vector<int32_t> out;
    for (int32_t b = from; b != 0 && out.size() < 1000; b = blk_next(get_blk(h, b)))
      out.push_back(b);
    return out;
  }
  int32_t next(int h, int32_t b) { return blk_next(get_blk(h, b)); }
  int32_t prev(int h, int32_t b) { return blk_prev(get_blk(h, b)); }
  int32_t state(int h, int32_t b) { return blk_state(get_blk(h, b)); }
  std::string path;
};
INSTANTIATE_TEST_SUITE_P(Policies, ChainTest, ::testing::Values(BlkPolicy::roomy(), BlkPolicy::lean()),
                         policy_name);

using Chain = std::vector<int32_t>;

TEST_P(ChainTest, FreshFileGrowsEightBlocksAtATime) {
  int h = fresh(47, 1);
  EXPECT_EQ(new_blk(h), 55);
  EXPECT_EQ(blk_hdr(h)->nblocks, 56);
  EXPECT_EQ(blk_hdr(h)->freehead, 54);
  // The appended free chain runs 54, 53, ... 48.
  EXPECT_EQ(chain(h, 54), (Chain{54, 53, 52, 51, 50, 49, 48}));
  EXPECT_EQ(prev(h, 48), 49);
  EXPECT_EQ(prev(h, 54), 0);
  for (int32_t b = 48; b <= 54; ++b) EXPECT_EQ(state(h, b), -1) << b;
  for (int32_t want : {54, 53, 52, 51, 50, 49, 48}) {
    EXPECT_EQ(new_blk(h), want);
    EXPECT_EQ(next(h, want), 0);
    EXPECT_EQ(prev(h, want), 0);
    EXPECT_EQ(state(h, want), 0);
    if (want > 48) {
      EXPECT_EQ(prev(h, want - 1), 0) << "new head of the free chain";
    }
  }
  EXPECT_EQ(blk_hdr(h)->freehead, 0);
  EXPECT_EQ(new_blk(h), 63);
  EXPECT_EQ(blk_hdr(h)->nblocks, 64);
  EXPECT_EQ(blk_hdr(h)->freehead, 62);
  clos_blk(h);
  EXPECT_EQ(file_bytes(path).size(), 64u * 512);
  // The header on disk carries the new counts; the given-out blocks are on
  // no chain, so the check names the first of them.
  std::vector<uint8_t> b0 = disk_block(path, 0);
  EXPECT_EQ(load_i32(b0.data() + kHdrNblocks), 64);
  EXPECT_EQ(load_i32(b0.data() + kHdrFreehead), 62);
  EXPECT_EQ(check_blk_file(path, group_heads(47, 1)), "block 48 lies on no chain");
}

TEST_P(ChainTest, ExtensionBlocksHaveZeroPayloadAndReusedBlocksKeepTheirs) {
  int h = fresh(1, 1);
  int32_t b = new_blk(h);  // 9, with 2..8 on the free chain
  EXPECT_EQ(b, 9);
  for (int i = 0; i < kPayloadSize; ++i) ASSERT_EQ(payload(get_blk(h, b))[i], 0) << i;
  for (int32_t k = 2; k <= 8; ++k)
    for (int i = 0; i < kPayloadSize; ++i) ASSERT_EQ(payload(get_blk(h, k))[i], 0) << k;
  payload(upd_blk(h, b))[7] = 'k';
  ASSERT_EQ(join_blk(h, 1, b), 1);
  ASSERT_EQ(free_blk(h, b), 1);
  EXPECT_EQ(new_blk(h), b);  // last freed, first used
  EXPECT_EQ(payload(get_blk(h, b))[7], 'k');
  clos_blk(h);
}

TEST_P(ChainTest, FreeingATailCutsTheChainAndHeadsTheFreeChain) {
  int h = fresh(2, 3);  // chains 1-2-3 and 4-5-6
  ASSERT_EQ(free_blk(h, 5), 1);  // 5, 6 leave; free chain: 5, 6
  EXPECT_EQ(blk_hdr(h)->freehead, 5);
  EXPECT_EQ(next(h, 4), 0);
  EXPECT_EQ(prev(h, 5), 0);
  EXPECT_EQ(chain(h, 5), (Chain{5, 6}));

  ASSERT_EQ(free_blk(h, 2), 1);  // x = 2, y = 3, z = 5
  EXPECT_EQ(blk_hdr(h)->freehead, 2);
  EXPECT_EQ(next(h, 3), 5);
  EXPECT_EQ(prev(h, 5), 3);
  EXPECT_EQ(next(h, 1), 0);
  EXPECT_EQ(chain(h, 2), (Chain{2, 3, 5, 6}));
  for (int32_t b : {2, 3, 5, 6}) EXPECT_EQ(state(h, b), -1);
  clos_blk(h);
  EXPECT_EQ(check_blk_file(path, {1, 4}), "");
}

TEST_P(ChainTest, FreeingAChainsFirstBlockGivesTheWholeChain) {
  int h = fresh(2, 3);
  ASSERT_EQ(free_blk(h, 4), 1);
  EXPECT_EQ(chain(h, blk_hdr(h)->freehead), (Chain{4, 5, 6}));
  clos_blk(h);
  EXPECT_EQ(check_blk_file(path, {1}), "");
}

TEST_P(ChainTest, RefusalsChangeNothing) {
  int h = fresh(2, 3);
  ASSERT_EQ(free_blk(h, 6), 1);
  EXPECT_EQ(free_blk(h, 6), 0);  // already free
  EXPECT_EQ(free_blk(h, 0), 0);
  EXPECT_EQ(free_blk(h, -3), 0);
  EXPECT_EQ(join_blk(h, 0, 2), 0);
  EXPECT_EQ(join_blk(h, 2, 0), 0);
  EXPECT_EQ(add_blk(h, 0), 0);
  EXPECT_EQ(free_blk(19, 1), 0);
  EXPECT_EQ(join_blk(19, 1, 2), 0);
  EXPECT_EQ(add_blk(19, 1), 0);
  EXPECT_EQ(new_blk(19), -1);
  EXPECT_EQ(new_blk(-1), -1);
  EXPECT_EQ(blk_hdr(h)->freehead, 6);
  EXPECT_EQ(blk_hdr(h)->nblocks, 7);  // add_blk refused before taking a block
  clos_blk(h);
  EXPECT_EQ(check_blk_file(path, {1, 4}), "");
}

TEST_P(ChainTest, AddBehindLastOrMiddleBlock) {
  int h = fresh(2, 3);
  ASSERT_EQ(add_blk(h, 3), 1);  // behind the last block: 14 (the eighth appended)
  EXPECT_EQ(chain(h, 1), (Chain{1, 2, 3, 14}));
  EXPECT_EQ(prev(h, 14), 3);
  ASSERT_EQ(add_blk(h, 4), 1);  // behind a middle block: 13 from the free chain
  EXPECT_EQ(chain(h, 4), (Chain{4, 13, 5, 6}));
  EXPECT_EQ(prev(h, 5), 13);
  EXPECT_EQ(prev(h, 13), 4);
  clos_blk(h);
  EXPECT_EQ(check_blk_file(path, {1, 4}), "");
}

TEST_P(ChainTest, JoinSplicesAChainAndEndsItsFormerPredecessor) {
  int h = fresh(3, 3);  // 1-2-3, 4-5-6, 7-8-9
  ASSERT_EQ(join_blk(h, 1, 5), 1);  // 5, 6 in behind 1; 4 now ends
  EXPECT_EQ(chain(h, 1), (Chain{1, 5, 6, 2, 3}));
  EXPECT_EQ(chain(h, 4), (Chain{4}));
  EXPECT_EQ(prev(h, 5), 1);
  EXPECT_EQ(prev(h, 2), 6);
  ASSERT_EQ(join_blk(h, 9, 4), 1);  // a whole chain behind a last block
  EXPECT_EQ(chain(h, 7), (Chain{7, 8, 9, 4}));
  clos_blk(h);
  EXPECT_EQ(check_blk_file(path, {1, 7}), "");
}

TEST_P(ChainTest, JoinWalkReadsInPassingSoTheWorkingSetStays) {
  int h = fresh(1, 40);
  set_blklimit(4);
  int32_t b = new_blk(h);  // 48; blocks 41..47 free
  get_blk(h, 1);
  ASSERT_EQ(join_blk(h, b, 2), 1);  // walks 3..40 with scan_blk
  BlkCacheEntry list[8];
  int n = blk_cache_list(list, 8);
  bool has_b = false;
  for (int i = 0; i < n; ++i) has_b |= list[i].block == b;
  EXPECT_TRUE(has_b) << "the block spliced behind stays cached";
  clos_blk(h);
}

TEST_P(ChainTest, PlainFileAlwaysAppendsEightZeroBlocks) {
  path = fresh_dir("chain") + "/plain";
  put_bytes(path, std::string(1024, 'z'));
  int h = open_blk_rw(path.c_str());
  EXPECT_EQ(new_blk(h), 9);
  EXPECT_EQ(new_blk(h), 17);
  EXPECT_EQ(blk_hdr(h)->freehead, 0);
  EXPECT_EQ(free_blk(h, 9), 0);
  EXPECT_EQ(join_blk(h, 9, 17), 0);
  EXPECT_EQ(add_blk(h, 9), 0);
  clos_blk(h);
  std::string bytes = file_bytes(path);
  ASSERT_EQ(bytes.size(), 18u * 512);
  EXPECT_EQ(bytes.substr(1024), std::string(16 * 512, '\0'));
}

TEST_P(ChainTest, ExtensionRefusedForAPartialLastBlockOrAFailedWrite) {
  blk_tail_blocks() = 0;  // every extension written at once (gathered ones: below)
  int h = fresh(1, 1);
  // A file whose length is not whole blocks cannot grow.
  {
    std::string odd = fresh_dir("odd") + "/f";
    make_grouped(odd, 1, 1);
    put_bytes(odd, file_bytes(odd) + std::string(100, '\0'));
    int o = open_blk_rw(odd.c_str());
    ASSERT_GE(o, 0);
    EXPECT_EQ(new_blk(o), -1);
    EXPECT_EQ(add_blk(o, 1), 0);
    clos_blk(o);
  }
  // A failed write leaves the header as it was; the next extension starts
  // from the file's real length and its links are whole again.
  plat::faults().write_countdown = 1;
  EXPECT_EQ(new_blk(h), -1);
  EXPECT_EQ(blk_hdr(h)->nblocks, 2);
  EXPECT_EQ(blk_hdr(h)->freehead, 0);
  EXPECT_EQ(new_blk(h), 9);
  EXPECT_EQ(chain(h, 8), (Chain{8, 7, 6, 5, 4, 3, 2}));
  EXPECT_EQ(next(h, 9), 0);
  EXPECT_EQ(state(h, 9), 0);
  clos_blk(h);
}

// Both policies gather a writable file's extensions in memory: the
// blocks read back as written, reach the file only in runs (or at the
// close), and come out as the extensions written at once would have made
// them.  A run that cannot be written refuses the next extension and keeps
// what it holds; the close that cannot write it fails.
TEST_P(ChainTest, GatheredExtensionsReachTheFileInRuns) {
  blk_whole_blocks() = 0;  // held in runs, not whole (below)
  std::string made[2];
  for (int room : {0, 16}) {
    blk_tail_blocks() = room;
    int h = fresh(1, 1);
    blk_unjournaled(h);  // as the resizer's new file: nothing to take back
    const size_t created = file_bytes(path).size();
    EXPECT_EQ(new_blk(h), 9);
    EXPECT_EQ(new_blk(h), 8);
    set_next(upd_blk(h, 9), 8);
    set_prev(upd_blk(h, 8), 9);
    EXPECT_EQ(file_bytes(path).size(), created + (room ? 0 : 8 * kBlockSize));  // held in memory
    EXPECT_EQ(chain(h, 9), (Chain{9, 8}));
    EXPECT_EQ(blk_hdr(h)->nblocks, 10);
    for (int i = 0; i < 6; ++i) new_blk(h);
    EXPECT_EQ(new_blk(h), 17);
    for (int i = 0; i < 7; ++i) new_blk(h);
    EXPECT_EQ(new_blk(h), 25);  // the third extension: the first two are written as one run
    EXPECT_EQ(file_bytes(path).size(), created + (room ? 16 : 24) * kBlockSize);
    EXPECT_EQ(clos_blk(h), 1);
    made[room ? 1 : 0] = file_bytes(path);
  }
  EXPECT_EQ(made[0].size(), made[1].size());
  EXPECT_TRUE(made[0] == made[1]) << "the gathered blocks differ from those written at once";

  int h = fresh(1, 1);
  blk_unjournaled(h);
  for (int i = 0; i < 16; ++i) new_blk(h);
  plat::faults().write_countdown = 1;
  EXPECT_EQ(new_blk(h), -1);  // the run held could not be written to make room
  EXPECT_EQ(blk_hdr(h)->nblocks, 18);
  EXPECT_EQ(state(h, 17), 0);  // still held, still readable
  plat::faults().write_countdown = 1;
  EXPECT_EQ(clos_blk(h), -1);
}

// A file without a journal is held whole: its blocks, those it had and
// those it gains, are read and changed in memory (never cached) and
// written at the close, or in runs once they outgrow the room.  The file
// comes out byte for byte as when every block goes through the cache.
TEST_P(ChainTest, FileHeldWholeComesOutTheSame) {
  std::string made[3];
  const int rooms[3] = {0, 24, 1 << 17};  // not held; held, outgrowing the room; held whole
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("room " + std::to_string(rooms[k]));
    blk_whole_blocks() = rooms[k];
    int h = fresh(5, 2);
    blk_unjournaled(h);
    set_blklimit(6);
    std::mt19937 rng(11);
    for (int op = 0; op < 300; ++op) {
      const int32_t first = static_cast<int32_t>(rng() % 5) * 2 + 1;
      if (op % 23 == 22 && next(h, first) != 0) {
        ASSERT_EQ(free_blk(h, next(h, first)), 1);  // the free chain is used again
        continue;
      }
      ASSERT_EQ(add_blk(h, first), 1);
      uint8_t* b = upd_blk(h, next(h, first));
      for (int i = 0; i < kPayloadSize; i += 37) payload(b)[i] = static_cast<uint8_t>(rng());
    }
    if (rooms[k] > 1000) {
      BlkCacheEntry cached[8];
      EXPECT_EQ(blk_cache_list(cached, 8), 0) << "a block held whole entered the cache";
    }
    EXPECT_EQ(clos_blk(h), 1);
    made[k] = file_bytes(path);
    EXPECT_EQ(check_blk_file(path, group_heads(5, 2)), "");
  }
  EXPECT_TRUE(made[1] == made[0]) << "held in runs, the file differs";
  EXPECT_TRUE(made[2] == made[0]) << "held whole, the file differs";
}

// A read-only file held whole answers every request from memory.
TEST_P(ChainTest, ReadOnlyFileHeldWholeIsReadOnce) {
  int h = fresh(3, 1);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(add_blk(h, 1 + i % 3), 1);
    payload(upd_blk(h, next(h, 1 + i % 3)))[0] = static_cast<uint8_t>(i);
  }
  clos_blk(h);
  int r = open_blk_ro(path.c_str());
  ASSERT_GE(r, 0);
  const std::vector<int32_t> chain_before = chain(r, 1);
  std::string seen;
  for (int32_t b : chain_before) seen += static_cast<char>(payload(get_blk(r, b))[0]);
  clos_blk(r);
  r = open_blk_ro(path.c_str());
  const int64_t reads = blk_disk_reads();
  ASSERT_TRUE(blk_hold_whole(r));
  EXPECT_EQ(chain(r, 1), chain_before);
  std::string again;
  for (int32_t b : chain_before) again += static_cast<char>(payload(get_blk(r, b))[0]);
  EXPECT_EQ(again, seen);
  EXPECT_EQ(blk_disk_reads(), reads) << "the cache read blocks of a file held whole";
  EXPECT_FALSE(blk_hold_whole(r)) << "held twice";
  clos_blk(r);
  int w = open_blk_rw(path.c_str());
  EXPECT_FALSE(blk_hold_whole(w)) << "only a read-only file is held on request";
  clos_blk(w);
}

// Random chain operations against a model of who owns which block; the
// whole-file check after every batch, the file reopened in between.
TEST_P(ChainTest, RandomOperationsKeepTheFileConsistent) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const int modulo = 5, separation = 2;
  int h = fresh(modulo, separation);
  set_blklimit(6);  // small, so blocks come and go
  std::vector<Chain> model;
  for (int g = 0; g < modulo; ++g) model.push_back({g * 2 + 1, g * 2 + 2});
  for (int batch = 0; batch < 8; ++batch) {
    for (int op = 0; op < 40; ++op) {
      Chain& c = model[rng() % model.size()];
      size_t at = rng() % c.size();
      switch (rng() % 3) {
        case 0: {
          ASSERT_EQ(add_blk(h, c[at]), 1);
          c.insert(c.begin() + static_cast<long>(at) + 1, next(h, c[at]));
          break;
        }
        case 1:
          if (at == 0) break;  // keep the group's first block
          ASSERT_EQ(free_blk(h, c[at]), 1);
          c.resize(at);
          break;
        case 2: {
          Chain& d = model[rng() % model.size()];
          if (&d == &c || d.size() < 2) break;
          size_t from = 1 + rng() % (d.size() - 1);
          ASSERT_EQ(join_blk(h, c[at], d[from]), 1);
          Chain moved(d.begin() + static_cast<long>(from), d.end());
          d.resize(from);
          c.insert(c.begin() + static_cast<long>(at) + 1, moved.begin(), moved.end());
          break;
        }
      }
    }
    for (size_t g = 0; g < model.size(); ++g) ASSERT_EQ(chain(h, model[g][0]), model[g]) << g;
    clos_blk(h);
    ASSERT_EQ(check_blk_file(path, group_heads(modulo, separation)), "") << "batch " << batch;
    h = open_blk_rw(path.c_str());
  }
  clos_blk(h);
}

}  // namespace

// Positions are 64-bit: a file grows past 2 GiB (here a sparse one) and its
// new blocks read back; at the store's own limit of 2^31 - 1 blocks the
// file refuses to grow before anything is written.
TEST_P(ChainTest, AFileGrowsPastTwoGibibytesAndStopsAtTheLimit) {
  struct Case {
    int64_t length;    // the file's length before the growth, in bytes
    int32_t expected;  // the block new_blk gives; -1 refused
  };
  for (const Case& c : {Case{int64_t{1} << 31, (1 << 22) + 7},
                        Case{(static_cast<int64_t>(kMaxBlock) - 4) * kBlockSize, -1}}) {
    SCOPED_TRACE(c.length);
    std::string path = fresh_dir("big") + "/big";
    make_grouped(path, 1, 1);
    std::error_code ec;
    std::filesystem::resize_file(path, static_cast<uintmax_t>(c.length), ec);
    if (ec) GTEST_SKIP() << "no sparse file of that length here: " << ec.message();
    int h = open_blk_rw(path.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(new_blk(h), c.expected);
    if (c.expected > 0) {
      payload(upd_blk(h, c.expected))[0] = 'B';
      ASSERT_EQ(clos_blk(h), 1);
      EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(c.length) + 8 * kBlockSize);
      h = open_blk_ro(path.c_str());
      ASSERT_GE(h, 0);
      EXPECT_EQ(payload(get_blk(h, c.expected))[0], 'B');
    } else {
      EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(c.length));
    }
    EXPECT_EQ(clos_blk(h), 1);
    std::filesystem::remove(path);
  }
}
