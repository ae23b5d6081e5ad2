// check_test.cpp - the whole-file check of a group's stream: each way a
// stream can be broken is named with its group and block, records that
// straddle blocks read as whole ones, and the check sees the blocks as
// the store holds them, changes not yet written included.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_check.h"
#include "itemfile/tests/itm_check.h"
#include "platform/testing/run_program.h"

namespace {

constexpr int kPay = blkfmt::kPayloadSize;

std::string length_field(int32_t v) {
  uint8_t b[4];
  blkfmt::store_i32(b, v);
  return std::string(reinterpret_cast<const char*>(b), 4);
}

class StreamCheck : public ::testing::Test {
 protected:
  void SetUp() override { path_ = fresh_item_layer("streamcheck") + "/check.itm"; }
  void TearDown() override { blk_reset_for_test(); }

  // Modulo 2, Separation 1: group 0 (names ending in an even character)
  // on a chain of two blocks whose stream is `stream` (the rest zeros),
  // group 1 holding "a".  The bytes go in through the cache and are left
  // unwritten; check() looks at them before and after the file is closed.
  int build(const std::string& stream) {
    int h = make_item_file(path_, 2, 1);
    EXPECT_GE(h, 0);
    put_item(h, "b", std::string(700, 'b'));
    put_item(h, "a", "one");
    chain_ = chain_from(h, 1);
    EXPECT_EQ(chain_.size(), 2u);
    std::string s = stream;
    s.resize(chain_.size() * kPay, '\0');
    for (size_t k = 0; k < chain_.size(); ++k)
      std::memcpy(blkfmt::payload(upd_blk(h, chain_[k])), s.data() + k * kPay, kPay);
    return h;
  }
  ItmCheck check(int h) {
    ItmCheck c;
    itm_check_file(h, &c);
    return c;
  }

  std::string path_;
  std::vector<int32_t> chain_;
};

TEST_F(StreamCheck, EachBrokenStreamIsNamedWithItsBlock) {
  const std::string b990 = record_bytes("b", std::string(990, 'x'));  // 995 bytes: the next record starts in block 2
  std::string sixty;  // 60 names, the table grown past its first size, then the 8th again
  for (int i = 0; i < 60; ++i) sixty += record_bytes("n" + std::to_string(i) + "b", "");
  sixty += record_bytes("n7b", "") + '\0';
  struct Case {
    const char* what;
    std::string stream;
    std::string first;  // the first fault; empty: none
    int chain_index;    // the block it names, as an index into the chain
  };
  const std::vector<Case> cases = {
      {"sound, a record across the blocks", record_bytes("b", std::string(489, 'x')) + record_bytes("hhhhhhhh", "q") + '\0', "", 0},
      {"no end mark", record_bytes("b", std::string(2 * kPay - 5, 'x')), "group 0: the records run to the end of the chain without an end mark", 1},
      {"a name runs past", b990 + "hhhhh", "group 0: a name at stream offset 995 runs past the chain", 1},
      {"a length runs past", record_bytes("b", std::string(991, 'x')) + "\xe8" "ab", "group 0: the length of item 'h' runs past the chain", 1},
      {"a length too long", "\xe2" + length_field(996) + "x", "group 0: item 'b' claims 996 bytes, more than its chain holds", 0},
      {"a length below 0", b990 + "\xe8" + length_field(-5), "group 0: item 'h' claims -5 bytes, more than its chain holds", 1},
      {"the wrong group", record_bytes("a", "x") + '\0', "group 0: item 'a' belongs in group 1 and cannot be found", 0},
      {"stored twice", record_bytes("b", "1") + record_bytes("d", "2") + record_bytes("b", "3") + '\0', "group 0: item 'b' is stored twice", 0},
      {"stored twice among many", sixty, "group 0: item 'n7b' is stored twice", 0},
      {"the empty name", record_bytes("b", std::string(495, 'x')) + record_bytes("", "x") + '\0', "group 0: an item name of 0 characters at stream offset 500", 1},
      {"a block behind the end mark", record_bytes("b", "x") + '\0', "group 0: 1 blocks stand behind the end mark", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int h = build(c.stream);
    ASSERT_GE(h, 0);
    for (int pass = 0; pass < 2; ++pass) {  // the changes in the cache, then on disk
      const int handle = pass == 0 ? h : open_blk_ro(path_.c_str());
      ASSERT_GE(handle, 0);
      SCOPED_TRACE(pass);
      ItmCheck r = check(handle);
      if (c.first.empty()) {
        EXPECT_TRUE(r.faults.empty()) << r.faults.front().what;
        EXPECT_EQ(r.items, 3);
        EXPECT_TRUE(r.group_sound[0]);
      } else {
        ASSERT_FALSE(r.faults.empty());
        EXPECT_EQ(r.faults.front().what, c.first);
        EXPECT_EQ(r.faults.front().group, 0);
        EXPECT_EQ(r.faults.front().block, chain_[static_cast<size_t>(c.chain_index)]);
      }
      EXPECT_TRUE(r.group_sound[1]);
      clos_blk(handle);
    }
  }
}

}  // namespace
