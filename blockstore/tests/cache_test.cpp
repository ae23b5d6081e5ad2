// The block cache: recency order, eviction, write-back, the spare, memory refusal.
#include <random>
#include <string>
#include <vector>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "blockstore/tests/test_util.h"

namespace {

using namespace blktest;
using namespace blkfmt;

struct Cached {
  int handle;
  int32_t block;
  bool operator==(const Cached&) const = default;
};

std::vector<Cached> cached() {
  std::vector<BlkCacheEntry> list(400);
  list.resize(static_cast<size_t>(blk_cache_list(list.data(), 400)));
  std::vector<Cached> out;
  for (const BlkCacheEntry& e : list) out.push_back({e.handle, e.block});
  return out;
}

std::vector<int32_t> blocks(int handle = 0) {
  std::vector<int32_t> out;
  for (const Cached& c : cached())
    if (c.handle == handle) out.push_back(c.block);
  return out;
}

bool flag_scanned(int32_t block) {
  BlkCacheEntry list[400];
  int n = blk_cache_list(list, 400);
  for (int i = 0; i < n; ++i)
    if (list[i].block == block) return list[i].scanned;
  ADD_FAILURE() << "block " << block << " not cached";
  return false;
}

class CacheTest : public BothPolicies {
 protected:
  int open_fresh(int modulo, int separation, const char* name = "f") {
    std::string path = dir() + "/" + name;
    make_grouped(path, modulo, separation);
    return open_blk_rw(path.c_str());
  }
  const std::string& dir() {
    if (dir_.empty()) dir_ = fresh_dir("cache");
    return dir_;
  }
  // How many blocks the policy holds at most under a limit.
  int held(int limit) { return GetParam() == BlkPolicy::lean() ? limit + 1 : limit; }
  std::string dir_;
};
INSTANTIATE_TEST_SUITE_P(Policies, CacheTest, ::testing::Values(BlkPolicy::roomy(), BlkPolicy::lean()),
                         policy_name);

TEST_P(CacheTest, DefaultLimitsOfTheTwoPolicies) {
  EXPECT_EQ(blklimit(), GetParam() == BlkPolicy::lean() ? 250 : 32767);
}

TEST_P(CacheTest, FullCacheEvictsTheOldest) {
  int h = open_fresh(300, 1);
  if (GetParam() == BlkPolicy::roomy()) set_blklimit(50);
  int limit = blklimit();
  for (int32_t b = 1; b <= held(limit); ++b) get_blk(h, b);
  EXPECT_EQ(static_cast<int>(cached().size()), held(limit));  // 251 under the lean policy
  EXPECT_EQ(cached().back(), (Cached{h, 1}));
  get_blk(h, 1);  // a hit makes it the newest
  get_blk(h, held(limit) + 1);
  std::vector<int32_t> now = blocks(h);
  EXPECT_EQ(static_cast<int>(now.size()), held(limit));
  EXPECT_EQ(now[0], held(limit) + 1);
  EXPECT_EQ(now[1], 1);
  EXPECT_EQ(now.back(), 3) << "block 2 was the oldest";
  clos_blk(h);
}

TEST_P(CacheTest, RecencyFollowsEveryKindOfAccess) {
  int h = open_fresh(5, 1);
  get_blk(h, 1);
  upd_blk(h, 2);
  scan_blk(h, 3);
  get_blk(h, 1);
  scan_blk(h, 2);  // a hit of a scan moves it too
  EXPECT_EQ(blocks(h), (std::vector<int32_t>{2, 1, 3}));
  clos_blk(h);
}

TEST_P(CacheTest, ScannedNewestIsTheNextVictim) {
  int h = open_fresh(10, 1);
  set_blklimit(GetParam() == BlkPolicy::lean() ? 2 : 3);  // three blocks held
  get_blk(h, 1);
  get_blk(h, 2);
  scan_blk(h, 3);
  EXPECT_TRUE(flag_scanned(3));
  get_blk(h, 4);  // evicts 3, the scanned newest
  EXPECT_EQ(blocks(h), (std::vector<int32_t>{4, 2, 1}));

  scan_blk(h, 5);  // evicts 1, the oldest (4 is newest and not scanned)
  EXPECT_EQ(blocks(h), (std::vector<int32_t>{5, 4, 2}));
  get_blk(h, 5);  // asked for otherwise: an ordinary record now
  EXPECT_FALSE(flag_scanned(5));
  get_blk(h, 6);  // evicts the oldest, 2
  EXPECT_EQ(blocks(h), (std::vector<int32_t>{6, 5, 4}));

  scan_blk(h, 7);  // evicts 4
  upd_blk(h, 7);   // clears scanned as well
  EXPECT_FALSE(flag_scanned(7));
  get_blk(h, 8);  // evicts 5, the oldest
  EXPECT_EQ(blocks(h), (std::vector<int32_t>{8, 7, 6}));
  clos_blk(h);
}

TEST_P(CacheTest, ScanHitKeepsTheFlagItHad) {
  int h = open_fresh(3, 1);
  get_blk(h, 1);
  scan_blk(h, 1);
  EXPECT_FALSE(flag_scanned(1));
  scan_blk(h, 2);
  scan_blk(h, 2);
  EXPECT_TRUE(flag_scanned(2));
  clos_blk(h);
}

TEST_P(CacheTest, ScannedBlockThatIsNoLongerNewestLeavesByAge) {
  int h = open_fresh(10, 1);
  set_blklimit(GetParam() == BlkPolicy::lean() ? 2 : 3);
  scan_blk(h, 1);
  get_blk(h, 2);
  get_blk(h, 3);
  get_blk(h, 4);  // the oldest, 1, leaves: scanned, but not the newest
  EXPECT_EQ(blocks(h), (std::vector<int32_t>{4, 3, 2}));
  clos_blk(h);
}

TEST_P(CacheTest, LastBlockAskedForSurvivesTheNextRequest) {
  int h = open_fresh(10, 1);
  set_blklimit(GetParam() == BlkPolicy::lean() ? 1 : 2);  // two blocks held
  for (int32_t b = 1; b <= 9; ++b) {
    uint8_t* keep = get_blk(h, b);
    uint8_t* other = scan_blk(h, b + 1);
    EXPECT_NE(keep, other);
    EXPECT_EQ(blocks(h).size(), 2u);
    EXPECT_EQ(blocks(h)[1], b);
  }
  clos_blk(h);
}

TEST_P(CacheTest, ChangedBlockIsWrittenOnceWhenItLeaves) {
  int h = open_fresh(10, 1);
  std::string path = dir() + "/f";
  set_blklimit(GetParam() == BlkPolicy::lean() ? 1 : 2);
  for (int i = 0; i < 3; ++i) payload(upd_blk(h, 1))[i] = static_cast<uint8_t>('a' + i);
  get_blk(h, 2);
  EXPECT_EQ(disk_block(path, 1)[kBlkPayload], 0) << "still only in the cache";
  EXPECT_EQ(blk_hdr(h)->dirty, 0);
  get_blk(h, 3);  // 1 leaves
  std::vector<uint8_t> b1 = disk_block(path, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(payload(b1.data())), 3), "abc");
  EXPECT_EQ(blk_hdr(h)->dirty, 1);
  // Nothing writes block 1 again: a change made behind the store's back stays.
  poke_i32(path, 1, kBlkPayload + 10, 12345);
  get_blk(h, 2);
  get_blk(h, 3);
  clos_blk(h);
  EXPECT_EQ(load_i32(disk_block(path, 1).data() + kBlkPayload + 10), 12345);
}

TEST_P(CacheTest, ClosingOneFileKeepsOtherFilesBlocksAndTheSpare) {
  int a = open_fresh(4, 1, "a");
  int b = open_fresh(4, 1, "b");
  get_blk(a, 1);
  get_blk(b, 1);
  get_blk(a, 2);
  get_blk(b, 2);
  EXPECT_FALSE(blk_has_spare());
  clos_blk(a);
  EXPECT_EQ(cached(), (std::vector<Cached>{{b, 2}, {b, 1}}));
  EXPECT_TRUE(blk_has_spare());
  int64_t reads = blk_disk_reads();
  get_blk(b, 3);  // takes the spare
  EXPECT_FALSE(blk_has_spare());
  EXPECT_EQ(blk_disk_reads(), reads + 1);
  get_blk(b, 3);
  EXPECT_EQ(blk_disk_reads(), reads + 1) << "a hit reads nothing";
  clos_blk(b);
  EXPECT_TRUE(cached().empty());
  EXPECT_FALSE(blk_has_spare()) << "an empty cache gives the spare back";
}

TEST_P(CacheTest, RefusedMemoryEvictsAndLowersTheLimit) {
  int h = open_fresh(20, 1);
  for (int32_t b = 1; b <= 10; ++b) get_blk(h, b);
  blk_alloc_countdown() = 1;  // the next record request is refused
  get_blk(h, 11);
  EXPECT_EQ(blklimit(), 9) << "the number held right after the eviction";
  std::vector<int32_t> now = blocks(h);
  EXPECT_EQ(now.size(), 10u);
  EXPECT_EQ(now.front(), 11);
  EXPECT_EQ(now.back(), 2) << "the oldest made room";
  get_blk(h, 12);
  EXPECT_EQ(static_cast<int>(blocks(h).size()), held(9));
  EXPECT_EQ(blklimit(), 9) << "for the rest of the run";
  set_blklimit(50);
  EXPECT_EQ(blklimit(), 50) << "unless the program sets it again";
  clos_blk(h);
}

TEST_P(CacheTest, RefusedMemoryWithAScannedNewestEvictsIt) {
  int h = open_fresh(20, 1);
  get_blk(h, 1);
  get_blk(h, 2);
  scan_blk(h, 3);
  blk_alloc_countdown() = 1;
  get_blk(h, 4);
  EXPECT_EQ(blocks(h), (std::vector<int32_t>{4, 2, 1}));
  EXPECT_EQ(blklimit(), 2);
  clos_blk(h);
}

TEST_P(CacheTest, BlocksOfTwoFilesAreKeptApart) {
  int a = open_fresh(2, 1, "a");
  int b = open_fresh(2, 1, "b");
  payload(upd_blk(a, 1))[0] = 'A';
  payload(upd_blk(b, 1))[0] = 'B';
  EXPECT_EQ(payload(get_blk(a, 1))[0], 'A');
  EXPECT_EQ(payload(get_blk(b, 1))[0], 'B');
  clos_all();
  EXPECT_EQ(disk_block(dir() + "/a", 1)[kBlkPayload], 'A');
  EXPECT_EQ(disk_block(dir() + "/b", 1)[kBlkPayload], 'B');
}

// Random reads and changes over two files under a small limit, against a
// copy of the files' bytes: whatever is evicted, reopened or closed, the
// disk ends with exactly the changes made.
TEST_P(CacheTest, RandomAccessAgreesWithAModel) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const char* names[2] = {"a", "b"};
  int handles[2];
  std::vector<std::string> model(2);
  for (int f = 0; f < 2; ++f) {
    handles[f] = open_fresh(12, 1, names[f]);
    model[f] = file_bytes(dir() + "/" + names[f]);
  }
  set_blklimit(3);
  for (int op = 0; op < 3000; ++op) {
    int f = static_cast<int>(rng() % 2);
    int32_t block = 1 + static_cast<int32_t>(rng() % 12);
    size_t at = static_cast<size_t>(block) * kBlockSize + kHeadSize + rng() % kPayloadSize;
    switch (rng() % 4) {
      case 0: {
        uint8_t v = static_cast<uint8_t>(rng());
        upd_blk(handles[f], block)[at % kBlockSize] = v;
        model[static_cast<size_t>(f)][at] = static_cast<char>(v);
        break;
      }
      case 1:
        ASSERT_EQ(static_cast<char>(get_blk(handles[f], block)[at % kBlockSize]),
                  model[static_cast<size_t>(f)][at]);
        break;
      case 2:
        ASSERT_EQ(static_cast<char>(scan_blk(handles[f], block)[at % kBlockSize]),
                  model[static_cast<size_t>(f)][at]);
        break;
      case 3:
        if (rng() % 50 == 0) {
          clos_blk(handles[f]);
          handles[f] = open_blk_rw((dir() + "/" + names[f]).c_str());
        }
        break;
    }
    ASSERT_LE(static_cast<int>(cached().size()), held(3));
  }
  clos_all();
  for (int f = 0; f < 2; ++f) {
    std::string disk = file_bytes(dir() + "/" + names[f]);
    // The header may have been rewritten (dirty); the data blocks must match.
    EXPECT_EQ(disk.substr(kBlockSize), model[static_cast<size_t>(f)].substr(kBlockSize)) << names[f];
  }
}

}  // namespace

// A walk that passes blocks takes their heads only: an uncached block is
// not loaded (the cache and every pointer stay as they were), a cached one
// gives its head as changed and counts as used.
TEST_P(CacheTest, HeadsArePassedWithoutLoadingTheBlock) {
  std::string path = dir() + "/f";
  make_grouped(path, 10, 1);
  poke_i32(path, 5, kBlkNext, 9);
  poke_i32(path, 5, kBlkPrev, 4);
  poke_i32(path, 5, kBlkState, kStateFree);
  int h = open_blk_rw(path.c_str());
  set_blklimit(GetParam() == BlkPolicy::lean() ? 1 : 2);  // two blocks held
  uint8_t* one = get_blk(h, 1);
  set_next(upd_blk(h, 2), 7);
  int64_t reads = blk_disk_reads();
  BlkHead head = head_blk(h, 5);
  EXPECT_EQ(head.next, 9);
  EXPECT_EQ(head.prev, 4);
  EXPECT_EQ(head.state, kStateFree);
  EXPECT_EQ(blk_disk_reads(), reads + 1);
  EXPECT_EQ(blocks(h), (std::vector<int32_t>{2, 1})) << "nothing loaded, nothing evicted";
  EXPECT_EQ(get_blk(h, 1), one);
  EXPECT_EQ(head_blk(h, 2).next, 7) << "the cached block, as changed";
  EXPECT_EQ(blocks(h), (std::vector<int32_t>{2, 1})) << "and it is the newest again";
  clos_blk(h);
}

// Heads read ahead serve a read-only file's walks from memory until it is
// closed; a writable file gets none.
TEST_P(CacheTest, HeadsReadAheadServeTheReadOnlyFileUntilItCloses) {
  std::string path = dir() + "/f";
  make_grouped(path, 300, 2);  // more blocks than one transfer of the read-ahead
  poke_i32(path, 599, kBlkNext, 17);
  int w = open_blk_rw(path.c_str());
  EXPECT_FALSE(blk_read_heads(w));
  clos_blk(w);
  int h = open_blk_ro(path.c_str());
  ASSERT_TRUE(blk_read_heads(h));
  EXPECT_TRUE(cached().empty());
  for (int32_t b = 1; b <= 600; ++b) {
    std::vector<uint8_t> disk = disk_block(path, b);
    BlkHead head = head_blk(h, b);
    ASSERT_EQ(head.next, blk_next(disk.data())) << b;
    ASSERT_EQ(head.prev, blk_prev(disk.data())) << b;
    ASSERT_EQ(head.state, blk_state(disk.data())) << b;
  }
  EXPECT_EQ(head_blk(h, 599).next, 17);
  int64_t reads = blk_disk_reads();
  poke_i32(path, 599, kBlkNext, 23);  // behind the reader's back: not looked at again
  EXPECT_EQ(head_blk(h, 599).next, 17);
  EXPECT_EQ(blk_disk_reads(), reads);
  clos_blk(h);
  h = open_blk_ro(path.c_str());
  EXPECT_EQ(head_blk(h, 599).next, 23) << "a new opening reads the file again";
  clos_blk(h);
}
