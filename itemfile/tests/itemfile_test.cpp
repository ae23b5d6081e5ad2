// itemfile_test.cpp - the boundaries that pin the Item File format and the
// item operations, and the fatal ends of damaged chains.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_index.h"
#include "itemfile/itm_resize.h"
#include "blockstore/testing/blk_testing.h"
#include "itemfile/tests/itm_check.h"
#include "platform/platform.h"
#include "platform/testing/run_program.h"

using blkfmt::blk_next;
using blkfmt::blk_state;

namespace {

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
  return s;
}

ITEMPOS at(int h, int32_t block, int32_t offset) {
  ITEMPOS p;
  p.handle = static_cast<int16_t>(h);
  p.block = block;
  p.offset = offset;
  return p;
}

class ItemFile : public ::testing::Test {
 protected:
  void SetUp() override {
    blk_reset_for_test();
    itm_reset_for_test();
    set_blkpolicy(BlkPolicy::roomy());
    set_blklimit(50);
    dir_ = plat_test::make_temp_dir("itemfile");
  }
  void TearDown() override {
    for (int h : open_) clos_blk(h);
    blk_reset_for_test();
    for (const auto& p : paths_) plat::remove_file(p.c_str());
  }
  int make(int modulo, int separation) {
    path_ = dir_ + "/items" + std::to_string(paths_.size());
    paths_.push_back(path_);
    int h = make_item_file(path_, modulo, separation);
    EXPECT_GE(h, 0);
    open_.push_back(h);
    return h;
  }
  // Closes the file and runs the whole-file check on what reached the disk.
  ItemFileReport close_and_check(int h) {
    const std::string path = blk_hdr(h)->path;
    clos_blk(h);
    open_.erase(std::find(open_.begin(), open_.end(), h));
    ItemFileReport r = check_item_file(path);
    EXPECT_EQ(r.error, "");
    return r;
  }
  std::string dir_, path_;
  std::vector<std::string> paths_;
  std::vector<int> open_;
};

// ---- Layout ---------------------------------------------------------------------

TEST(ItemHash, ReadsTheNameAsABase10NumberModModulo) {
  struct Case {
    const char* name;
    int modulo;
    int32_t group;
  } cases[] = {
      {"ab", 47, 34},        // 97 -> 3, then 3 x 10 + 98 = 128 -> 34
      {"", 47, 0},           // the empty name
      {"", 1, 0},
      {"anything", 1, 0},    // Modulo 1: one group
      {"a", 47, 97 % 47},
      {"abc", 1000, 9779 % 1000},
      {"\xff", 47, 255 % 47},  // bytes count unsigned
      {"*rev*MAIN.C*1.0", 47, model_hash("*rev*MAIN.C*1.0", 47)},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 32767,
       model_hash("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 32767)},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_itm(c.name, c.modulo), c.group) << c.name;
  EXPECT_EQ(hash_itm("ab", 0), -1);  // no groups: no hash
}

TEST_F(ItemFile, NewFileHoldsOnlyEndMarks) {
  int h = make(47, 1);
  EXPECT_EQ(blk_hdr(h)->nblocks, 48);
  EXPECT_EQ(group_start(h, 0), 1);
  EXPECT_EQ(group_start(h, 46), 47);
  EXPECT_EQ(group_start(h, 47), -1);
  for (int g = 0; g < 47; ++g) {
    ITEMPOS p = at(h, group_start(h, g), 0);
    EXPECT_EQ(peek_itm(&p), 0) << g;
  }
}

TEST_F(ItemFile, StoresTheDocumentedBytes) {
  int h = make(47, 1);
  ITEMPOS p;
  ASSERT_EQ(open_itm(h, &p, "ab"), 0);
  EXPECT_EQ(p.block, 35);  // group 34
  EXPECT_EQ(p.offset, 6);  // the old end mark, where the data goes
  EXPECT_EQ(writ_itm(&p, "xyz", 3), 3);
  clos_itm(&p);
  const std::string want("\x61\xE2\x03\x00\x00\x00\x78\x79\x7A\x00", 10);
  EXPECT_EQ(group_stream(h, 34).substr(0, 10), want);

  ASSERT_EQ(find_itm(h, &p, "ab"), 1);
  EXPECT_EQ(p.length, 3);
  EXPECT_EQ(p.position, 0);
  EXPECT_EQ(p.offset, 6);
  ItemFileReport r = close_and_check(h);
  EXPECT_EQ(r.items.at("ab"), "xyz");
  EXPECT_EQ(r.used_blocks, 47);
  EXPECT_EQ(r.free_blocks, 0);
}

// A second record placed at every offset from 16 bytes before a block's
// end to 1 byte before it: its name, its length field, its data and then
// the end mark straddle the boundary in turn.
TEST_F(ItemFile, RecordsReadAndWriteAlikeAcrossABlockBoundary) {
  const std::string data = "DATA123";  // record of "name": 4 + 4 + 7 = 15 bytes
  for (int d = 1; d <= 16; ++d) {
    SCOPED_TRACE("second record starts " + std::to_string(d) + " bytes before the boundary");
    int h = make(1, 1);
    const int32_t start = 500 - d;
    const std::string filler = pattern(start - 5, d);
    put_item(h, "f", filler);
    put_item(h, "name", data);
    const std::string want = record_bytes("f", filler) + record_bytes("name", data) + '\0';
    EXPECT_EQ(group_stream(h, 0).substr(0, want.size()), want);
    // The chain reaches just as far as the end mark.
    EXPECT_EQ(chain_from(h, 1).size(), static_cast<size_t>((start + 15) / 500 + 1));

    ITEMPOS n = at(h, 1, start);
    EXPECT_EQ(getn_itm(&n, nullptr, 0), 5);
    const int32_t after = start + 4;  // a name ending on byte 499 leaves offset 500
    EXPECT_EQ(n.block, after <= 500 ? 1 : chain_from(h, 1)[1]);
    EXPECT_EQ(n.offset, after <= 500 ? after : after - 500);
    EXPECT_EQ(getl_itm(&n), 7);

    ITEMPOS p;
    ASSERT_EQ(find_itm(h, &p, "name"), 1);
    EXPECT_EQ(p.length, 7);
    EXPECT_EQ(p.offset, (start + 8) % 500);  // normalised onto the first data byte
    std::string got(7, '\0');
    read_itm(&p, got.data(), 7);
    EXPECT_EQ(got, data);
    EXPECT_EQ(p.position, 7);

    // Deleting the filler moves the record back over the boundary.
    EXPECT_EQ(dele_itm(h, &p, "f"), 1);
    EXPECT_EQ(group_stream(h, 0).substr(0, 16), record_bytes("name", data) + '\0');
    EXPECT_EQ(chain_from(h, 1).size(), 1u);
    ItemFileReport r = close_and_check(h);
    EXPECT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items["name"], data);
  }
}

// Appending to the last item of a group moves only the end mark; when it
// lands on payload byte 0 of a block, the end-mark write itself adds it.
TEST_F(ItemFile, GrowingTheLastItemAppendsBlocksForTheEndMark) {
  const int32_t end = 405;  // "f" with 400 bytes: the end mark stands at 405
  for (int32_t add : {94, 95, 96, 595, 596, 1095}) {
    SCOPED_TRACE("append " + std::to_string(add));
    int h = make(1, 1);
    const std::string old = pattern(400, 1);
    put_item(h, "f", old);
    ITEMPOS p;
    ASSERT_EQ(find_itm(h, &p, "f"), 1);
    ASSERT_EQ(seek_itm(&p, 0, itmfmt::kSeekEnd), 1);
    const std::string more = pattern(add, 2);
    writ_itm(&p, more.data(), add);
    EXPECT_EQ(p.length, 400 + add);  // no slack at the end of a group
    clos_itm(&p);
    const int32_t mark = end + add;
    std::vector<int32_t> chain = chain_from(h, 1);
    EXPECT_EQ(chain.size(), static_cast<size_t>(mark / 500 + 1));
    EXPECT_EQ(group_stream(h, 0)[mark], '\0');
    std::string got;
    ASSERT_TRUE(get_item(h, "f", &got));
    EXPECT_EQ(got, old + more);
    close_and_check(h);
  }
}

TEST_F(ItemFile, GrowingInTheMiddleInsertsWholeBlocksThatCloseRemoves) {
  int h = make(1, 1);
  const std::string a = pattern(100, 1), b = pattern(50, 2), c = pattern(30, 3);
  put_item(h, "A", a);
  put_item(h, "B", b);
  ITEMPOS p;
  ASSERT_EQ(find_itm(h, &p, "A"), 1);
  ASSERT_EQ(seek_itm(&p, 0, itmfmt::kSeekEnd), 1);
  putc_itm(&p, 'z');
  // One whole payload inserted; everything behind stands 500 bytes later.
  EXPECT_EQ(p.length, 600);
  EXPECT_EQ(p.position, 101);
  EXPECT_EQ(chain_from(h, 1).size(), 2u);
  EXPECT_EQ(group_stream(h, 0).substr(105 + 500, b.size() + 6), record_bytes("B", b) + '\0');
  EXPECT_EQ(clos_itm(&p), 101);  // the slack packed away
  EXPECT_EQ(group_stream(h, 0).substr(0, 162), record_bytes("A", a + "z") + record_bytes("B", b) + '\0');
  EXPECT_EQ(chain_from(h, 1).size(), 1u);

  // Growth by several payloads, written in uneven pieces, with two records behind.
  put_item(h, "C", c);
  ASSERT_EQ(open_itm(h, &p, "A"), 1);
  const std::string big = pattern(1777, 4);
  for (size_t done = 0, k = 1; done < big.size(); done += k, k = k * 3 + 1) {
    k = std::min(k, big.size() - done);
    writ_itm(&p, big.data() + done, static_cast<int32_t>(k));
  }
  clos_itm(&p);
  EXPECT_EQ(group_stream(h, 0).substr(0, 1782 + 55 + 35 + 1),
            record_bytes("A", big) + record_bytes("B", b) + record_bytes("C", c) + '\0');
  EXPECT_EQ(chain_from(h, 1).size(), 4u);
  ItemFileReport r = close_and_check(h);
  EXPECT_EQ(r.items["A"], big);
  EXPECT_EQ(r.items["C"], c);
}

TEST_F(ItemFile, ShrinkingMovesTheRestDownAndFreesTheTail) {
  int h = make(1, 1);
  const std::string b = pattern(300, 2), c = pattern(20, 3);
  put_item(h, "A", pattern(1000, 1));
  put_item(h, "B", b);
  put_item(h, "C", c);
  ASSERT_EQ(chain_from(h, 1).size(), 3u);  // 1005 + 305 + 25 + 1 bytes
  ITEMPOS p;
  ASSERT_EQ(open_itm(h, &p, "A"), 1);
  writ_itm(&p, "xyz", 3);
  EXPECT_EQ(clos_itm(&p), 3);  // the stored length, after a pack as without one
  EXPECT_EQ(p.length, -1);  // spent: in raw use at the end mark
  EXPECT_EQ(group_stream(h, 0).substr(0, 339),
            record_bytes("A", "xyz") + record_bytes("B", b) + record_bytes("C", c) + '\0');
  EXPECT_EQ(chain_from(h, 1).size(), 1u);
  EXPECT_EQ(blk_hdr(h)->nblocks, 1 + 1 + 8);  // one extension gave the two blocks the item grew by
  EXPECT_EQ(free_chain(h).size(), 8u);        // both back, with the six spares
  ItemFileReport r = close_and_check(h);
  EXPECT_EQ(r.free_blocks, 8);
}

TEST_F(ItemFile, DeletingAGroupsOnlyItemEmptiesItsChain) {
  int h = make(2, 1);
  put_item(h, "a", pattern(1200, 1));  // "a" hashes to group 1: block 2
  std::vector<int32_t> chain = chain_from(h, 2);
  ASSERT_EQ(chain.size(), 3u);
  ITEMPOS p;
  EXPECT_EQ(dele_itm(h, &p, "a"), 1);
  EXPECT_EQ(dele_itm(h, &p, "a"), 0);
  EXPECT_EQ(group_stream(h, 1)[0], '\0');
  EXPECT_EQ(blk_next(get_blk(h, 2)), 0);
  for (size_t i = 1; i < chain.size(); ++i) EXPECT_EQ(blk_state(get_blk(h, chain[i])), -1);
  EXPECT_EQ(free_chain(h).front(), chain[1]);
  ItemFileReport r = close_and_check(h);
  EXPECT_TRUE(r.items.empty());
  EXPECT_EQ(r.used_blocks, 2);
}

TEST_F(ItemFile, OpenThenCloseLeavesAnEmptyItem) {
  int h = make(1, 1);
  const std::string b = pattern(80, 2);
  put_item(h, "A", pattern(700, 1));
  put_item(h, "B", b);
  ITEMPOS p;
  ASSERT_EQ(open_itm(h, &p, "A"), 1);
  EXPECT_EQ(p.length, 700);
  clos_itm(&p);
  ASSERT_EQ(open_itm(h, &p, "N"), 0);
  EXPECT_EQ(p.length, 0);
  clos_itm(&p);
  EXPECT_EQ(clos_itm(&p), 0);  // closing again stores the same length 0
  ItemFileReport r = close_and_check(h);
  EXPECT_EQ(r.items["A"], "");
  EXPECT_EQ(r.items["B"], b);
  EXPECT_EQ(r.items["N"], "");
}

TEST_F(ItemFile, ClosingARecordWithNoCurrentItemChangesNothing) {
  int h = make(1, 1);
  put_item(h, "A", "abc");
  ITEMPOS p;
  ASSERT_EQ(find_itm(h, &p, "none"), 0);
  EXPECT_EQ(clos_itm(&p), -1);
  EXPECT_EQ(close_and_check(h).items["A"], "abc");
}

TEST_F(ItemFile, SeeksStayInsideTheItem) {
  int h = make(1, 1);
  put_item(h, "A", "0123456789");
  struct Case {
    int32_t offset;
    int mode;
    int result;
    int32_t position;  // after the seek; 4 when refused
  } cases[] = {
      {0, 2, 1, 10}, {-3, 2, 1, 7}, {1, 2, 0, 4},  {-10, 2, 1, 0}, {-11, 2, 0, 4},
      {0, 0, 1, 0},  {7, 0, 1, 7},  {10, 0, 1, 10}, {11, 0, 0, 4},  {-1, 0, 0, 4},
      {3, 1, 1, 7},  {6, 1, 1, 10}, {7, 1, 0, 4},   {-4, 1, 1, 0},  {-5, 1, 0, 4},
      {0, 3, 0, 4},  {0, -1, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " mode " + std::to_string(c.mode));
    ITEMPOS p;
    ASSERT_EQ(find_itm(h, &p, "A"), 1);
    ASSERT_EQ(seek_itm(&p, 4, 0), 1);
    const ITEMPOS before = p;
    EXPECT_EQ(seek_itm(&p, c.offset, c.mode), c.result);
    EXPECT_EQ(p.position, c.position);
    if (c.result == 0) {
      EXPECT_EQ(p.offset, before.offset);
      EXPECT_EQ(p.block, before.block);
    } else if (c.position < 10) {
      EXPECT_EQ(getc_itm(&p), '0' + c.position);
    }
  }
  ITEMPOS none;
  ASSERT_EQ(find_itm(h, &none, "B"), 0);
  EXPECT_EQ(seek_itm(&none, 0, 0), 0);  // no current item
}

TEST_F(ItemFile, GetsStopsAfterTheZero) {
  int h = make(1, 1);
  put_item(h, "s", std::string("ab\0cd\0", 6));
  ITEMPOS p;
  ASSERT_EQ(find_itm(h, &p, "s"), 1);
  char buf[16];
  EXPECT_EQ(gets_itm(&p, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(p.position, 3);
  char small[2];  // keeps one character, passes over the rest
  EXPECT_EQ(gets_itm(&p, small, sizeof small), 3);
  EXPECT_STREQ(small, "c");
  EXPECT_EQ(p.position, 6);
  EXPECT_EQ(eof_itm(&p), 1);
}

TEST_F(ItemFile, NamesAreExactAndRefusedOutsideTheirRange) {
  int h = make(1, 1);
  put_item(h, "Abc", "upper");
  put_item(h, "abc", "lower");
  const std::string longest(499, 'n');
  put_item(h, longest, "long");
  std::string got;
  ASSERT_TRUE(get_item(h, "Abc", &got));
  EXPECT_EQ(got, "upper");
  ASSERT_TRUE(get_item(h, "abc", &got));
  EXPECT_EQ(got, "lower");
  EXPECT_FALSE(get_item(h, "ABC", &got));
  EXPECT_FALSE(get_item(h, "Ab", &got));
  EXPECT_FALSE(get_item(h, std::string(498, 'n'), &got));
  ASSERT_TRUE(get_item(h, longest, &got));
  EXPECT_EQ(got, "long");

  const std::string too_long(500, 'n');
  for (const char* bad : {"", "\x80", "\x80x", "a\xff", too_long.c_str()}) {
    SCOPED_TRACE(std::string("name of ") + std::to_string(strlen(bad)) + " bytes");
    ITEMPOS p = at(h, 7, 3);
    EXPECT_EQ(find_itm(h, &p, bad), -1);
    EXPECT_EQ(p.block, 7);  // untouched
    EXPECT_EQ(open_itm(h, &p, bad), -1);
    EXPECT_EQ(dele_itm(h, &p, bad), 0);
  }
  ITEMPOS p;
  EXPECT_EQ(find_itm(h, &p, nullptr), -1);
  EXPECT_EQ(close_and_check(h).items.size(), 3u);
}

TEST_F(ItemFile, PlainBlockFilesAndEmptySlotsAreRefused) {
  const std::string plain = dir_ + "/plain";
  paths_.push_back(plain);
  BlkHeader t;
  t.kind = 0;
  t.nblocks = 4;
  ASSERT_EQ(crea_blk(plain.c_str(), &t), 1);
  int h = open_blk_rw(plain.c_str());
  ASSERT_GE(h, 0);
  open_.push_back(h);
  ASSERT_EQ(blk_hdr(h)->modulo, 0);
  ITEMPOS p;
  EXPECT_EQ(find_itm(h, &p, "a"), -1);
  EXPECT_EQ(open_itm(h, &p, "a"), -1);
  EXPECT_EQ(dele_itm(h, &p, "a"), 0);
  EXPECT_EQ(group_start(h, 0), -1);
  EXPECT_EQ(find_itm(19, &p, "a"), -1);  // nothing open there
  EXPECT_EQ(find_itm(-1, &p, "a"), -1);
}

TEST_F(ItemFile, ValuesRoundTripThroughTheStream) {
  int h = make(1, 1);
  ITEMPOS p;
  ASSERT_EQ(open_itm(h, &p, "v"), 0);
  putw_itm(&p, -2);
  putl_itm(&p, -70000);
  putc_itm(&p, 0xE9);
  EXPECT_EQ(puts_itm(&p, "hi"), 3);
  putw_itm(&p, 0x1234);
  EXPECT_EQ(p.position, 2 + 4 + 1 + 3 + 2);
  clos_itm(&p);
  std::string raw;
  ASSERT_TRUE(get_item(h, "v", &raw));
  EXPECT_EQ(raw, std::string("\xFE\xFF\x90\xEE\xFE\xFF\xE9hi\0\x34\x12", 12));

  ASSERT_EQ(find_itm(h, &p, "v"), 1);
  EXPECT_EQ(getw_itm(&p), -2);
  EXPECT_EQ(getl_itm(&p), -70000);
  EXPECT_EQ(getc_itm(&p), 0xE9);
  EXPECT_EQ(more_itm(&p), 1);
  EXPECT_EQ(fits_itm(5, &p), 1);
  EXPECT_EQ(fits_itm(6, &p), 0);
  EXPECT_EQ(left_itm(&p, 500), 5);
  EXPECT_EQ(left_itm(&p, 2), 2);
  char buf[8];
  gets_itm(&p, buf, sizeof buf);
  EXPECT_STREQ(buf, "hi");
  EXPECT_EQ(getw_itm(&p), 0x1234);
  EXPECT_EQ(eof_itm(&p), 1);
  EXPECT_EQ(more_itm(&p), 0);
  EXPECT_EQ(read_itm(&p, buf, -1), -1);
  EXPECT_EQ(writ_itm(&p, buf, -1), -1);
  EXPECT_EQ(p.position, 12);
}

TEST_F(ItemFile, GetnKeepsWhatFitsAndPassesOverTheRest) {
  int h = make(1, 1);
  put_item(h, "abcdef", "x");
  ITEMPOS p = at(h, 1, 0);
  char buf[4];
  EXPECT_EQ(getn_itm(&p, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(p.offset, 6);
  EXPECT_EQ(p.length, 0);
  EXPECT_EQ(getl_itm(&p), 1);
  ITEMPOS q = at(h, 1, 0);
  EXPECT_EQ(putn_itm(&q, ""), 1);  // the empty name is one byte 0x80
  EXPECT_EQ(q.offset, 1);
  EXPECT_EQ(q.length, -1);
  EXPECT_EQ(static_cast<uint8_t>(group_stream(h, 0)[0]), 0x80);
  ITEMPOS r = at(h, 1, 0);
  EXPECT_EQ(getn_itm(&r, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(r.offset, 1);
}

// A group's spare blocks from creation are walked into by the end-mark
// write; growth that asks for blocks inserts them in front of the spares,
// and the first pack frees whatever stands behind the end mark.
TEST_F(ItemFile, SpareBlocksFromCreationStayUntilTheFirstPack) {
  int h = make(2, 3);  // groups 1-2-3 and 4-5-6
  put_item(h, "b", pattern(495, 1));  // group 0; the end mark lands on block 2, byte 0
  put_item(h, "d", "x");
  EXPECT_EQ(chain_from(h, 1), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(blk_hdr(h)->nblocks, 7);  // nothing asked of the file yet
  ITEMPOS p;
  ASSERT_EQ(open_itm(h, &p, "d"), 1);
  ASSERT_EQ(seek_itm(&p, 0, itmfmt::kSeekEnd), 1);
  writ_itm(&p, pattern(700, 2).data(), 700);
  clos_itm(&p);
  const int32_t fresh = 14;  // the last block of the file's first extension
  EXPECT_EQ(chain_from(h, 1), (std::vector<int32_t>{1, 2, fresh, 3}));
  ASSERT_EQ(dele_itm(h, &p, "b"), 1);
  EXPECT_EQ(chain_from(h, 1), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(free_chain(h).front(), fresh);
  EXPECT_EQ(free_chain(h)[1], 3);
  EXPECT_EQ(chain_from(h, 4), (std::vector<int32_t>{4, 5, 6}));  // group 1 untouched
  ItemFileReport r = close_and_check(h);
  EXPECT_EQ(r.items["d"], "x" + pattern(700, 2));
}

TEST_F(ItemFile, CopyTakesTheSourceFromItsPosition) {
  int h = make(1, 1);
  int g = make(3, 1);
  const std::string src = pattern(1600, 5);
  put_item(h, "src", src);
  put_item(h, "dst", pattern(2000, 6));  // longer than what is copied: the rest is cut
  put_item(h, "tail", "end");
  ITEMPOS s, d;
  ASSERT_EQ(find_itm(h, &s, "src"), 1);
  ASSERT_EQ(seek_itm(&s, 123, itmfmt::kSeekStart), 1);
  ASSERT_EQ(open_itm(h, &d, "dst"), 1);
  EXPECT_EQ(copy_itm(&d, &s), 1600 - 123);  // clos_itm's result: the new length
  ASSERT_EQ(find_itm(h, &s, "src"), 1);
  ASSERT_EQ(open_itm(g, &d, "copy"), 0);  // into another file
  copy_itm(&d, &s);
  std::string got;
  ASSERT_TRUE(get_item(h, "dst", &got));
  EXPECT_EQ(got, src.substr(123));
  ASSERT_TRUE(get_item(g, "copy", &got));
  EXPECT_EQ(got, src);
  ItemFileReport r = close_and_check(h);
  EXPECT_EQ(r.items["tail"], "end");
  EXPECT_EQ(r.items.size(), 3u);
}

// The rebuild with another Modulo reads the source held whole and builds
// the new file in memory; the file comes out byte for byte as when every
// block goes through the cache, and as when the new file outgrows the
// memory it may hold.  Names of every length meet block ends on the way.
TEST_F(ItemFile, RegroupComesOutTheSameHeldWholeOrNot) {
  int h = make(7, 1);
  std::vector<std::pair<std::string, std::string>> items;
  for (int i = 0; i < 120; ++i) {
    std::string name(1 + static_cast<size_t>(i * 37 % 140), static_cast<char>('a' + i % 26));
    name += std::to_string(i);
    items.emplace_back(name, pattern(static_cast<size_t>(i * 613 % 2300), i));
    put_item(h, name.c_str(), items.back().second);
  }
  close_and_check(h);
  const std::string original = plat_test::read_file(path_);
  std::string made[3];
  const int rooms[3] = {0, 24, 1 << 17};  // in the cache; in memory, outgrowing it; whole
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("room " + std::to_string(rooms[k]));
    blk_whole_blocks() = rooms[k];
    plat_test::write_file(path_, original);
    ASSERT_EQ(itm_regroup_file(path_, 31), ItmRegroup::done);
    made[k] = plat_test::read_file(path_);
    ItemFileReport r = check_item_file(path_);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.items.size(), items.size());
    for (const auto& [name, data] : items) EXPECT_EQ(r.items[name], data) << name;
  }
  EXPECT_TRUE(made[1] == made[0]) << "outgrowing the memory, the file differs";
  EXPECT_TRUE(made[2] == made[0]) << "built in memory, the file differs";
}

// Look-ups through an index answer as find_itm does (the same position,
// found or not, the first of two items of one name), each group walked
// once; a change through the layer while it is in use makes it forget,
// so later look-ups find the items where they are now.
TEST_F(ItemFile, IndexFindsWhatFindFinds) {
  int h = make(3, 1);
  for (int i = 0; i < 60; ++i)
    put_item(h, "n" + std::to_string(i), pattern(static_cast<size_t>(i * 97 % 1300), i));
  // A second item of a name, behind the first (only a damaged file has one).
  {
    ITEMPOS at;
    ASSERT_EQ(find_itm(h, &at, "n7"), 1);
    GroupWalk w;
    walk_group(&w, h, hash_itm("n7", 3));
    char name[kItemNameMax];
    int32_t length = 0;
    while (walk_item(&w, name, sizeof name, &length)) walk_pass(&w);
    putn_itm(&w.pos, "n7");
    putl_itm(&w.pos, 1);
    putc_itm(&w.pos, 'x');
    putc_itm(&w.pos, itmfmt::kEndMark);
  }
  const std::vector<std::string> names = {"n0", "n7", "n59", "absent", "n33", "also absent", ""};
  auto same = [](const ITEMPOS& a, const ITEMPOS& b) {
    return a.block == b.block && a.offset == b.offset && a.length == b.length && a.position == b.position;
  };
  ItmIndex index(h);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    ITEMPOS want, got;
    const int r = find_itm(h, &want, n.c_str());
    for (const char* when : {"first", "asked again"}) {
      EXPECT_EQ(index.find(n.c_str(), &got), r) << when;
      if (r >= 0) {
        EXPECT_TRUE(same(got, want)) << when;
      }
    }
  }
  {
    ItmIndexScope scope(h);
    std::string got;
    ASSERT_TRUE(get_item(h, "n11", &got));  // n5, n8 and n11 noted, in one group
    put_item(h, "n5", pattern(3000, 1));  // moves everything behind it in its group
    put_item(h, "new", "here");
    const std::vector<std::pair<std::string, std::string>> now = {
        {"n5", pattern(3000, 1)}, {"n8", pattern(8 * 97 % 1300, 8)}, {"n11", pattern(11 * 97 % 1300, 11)}, {"new", "here"}};
    for (const auto& [n, data] : now) {
      ASSERT_TRUE(get_item(h, n, &got)) << n;
      EXPECT_EQ(got, data) << n;
    }
  }
}

// ---- Fatal ends ---------------------------------------------------------------------

constexpr char kZeroBlk[] = "\n\nAttempt to Read Block Zero (0)\n*FATAL* - Unable to Recover from this error!!\n";

class ItemFileDeath : public ItemFile {
 protected:
  // Runs `body` in a child whose standard output goes to a file; the child
  // must end with exit code 1 after printing zero_blk's two lines.
  void expect_zero_blk(const std::function<void()>& body) {
    const std::string out = dir_ + "/stdout";
    paths_.push_back(out);
    EXPECT_EXIT(
        {
          if (!std::freopen(out.c_str(), "w", stdout)) std::abort();
          body();
          std::fflush(stdout);
          std::_Exit(0);  // survived: the test fails on the exit code
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(plat_test::read_file(out), kZeroBlk);
  }
};

TEST_F(ItemFileDeath, ChainWalksThatRunOutEndTheProgram) {
  int h = make(1, 1);
  put_item(h, "A", "abc");
  expect_zero_blk([&] {  // a read past the end of the chain
    ITEMPOS p = at(h, 1, 500);
    peek_itm(&p);
  });
  expect_zero_blk([&] {  // a walk back from the group's first block
    ITEMPOS p = at(h, 1, -1);
    peek_itm(&p);
  });
  expect_zero_blk([&] {  // an item read on past the chain's end
    ITEMPOS p;
    find_itm(h, &p, "A");
    std::string buf(600, '\0');
    read_itm(&p, buf.data(), 600);
  });
}

TEST_F(ItemFileDeath, TheLoopRuleBoundsWalksByTheBlocksTheFileHolds) {
  int h = make(47, 1);
  EXPECT_EQ(itm_stream_bound(h), 47 * 500);  // the payloads of the 47 data blocks
  blk_hdr(h)->nblocks = INT32_MAX;  // a damaged header: the file's length holds the bound
  EXPECT_EQ(itm_stream_bound(h), 47 * 500);
  blk_hdr(h)->nblocks = 1;  // no data block at all
  EXPECT_EQ(itm_stream_bound(h), 0);
  blk_hdr(h)->nblocks = 48;
  itm_check_walk(h, 47 * 500);  // still within: returns
  expect_zero_blk([&] { itm_check_walk(h, 47 * 500 + 1); });
  expect_zero_blk([&] { itm_check_walk(h, -1); });
}

TEST_F(ItemFileDeath, DamagedStreamsEndTheProgramInsteadOfLooping) {
  int h = make(1, 1);
  put_item(h, "A", "abc");
  auto set_length = [&](int32_t v) { blkfmt::store_i32(blkfmt::payload(upd_blk(h, 1)) + 1, v); };
  expect_zero_blk([&] {  // a negative stored length
    set_length(-5);
    ITEMPOS p;
    find_itm(h, &p, "B");
  });
  expect_zero_blk([&] {  // a length beyond everything the file holds
    set_length(0x7FFFFFF0);
    ITEMPOS p;
    find_itm(h, &p, "B");
  });
  // Block 1 made to follow itself.  Each case fills its payload so that a
  // walk never meets what would stop it.
  auto loop_with = [&](const std::string& payload) {
    uint8_t* b = upd_blk(h, 1);
    for (int i = 0; i < 500; ++i) blkfmt::payload(b)[i] = static_cast<uint8_t>(payload[i % payload.size()]);
    blkfmt::set_next(b, 1);
  };
  expect_zero_blk([&] {  // empty records for ever
    loop_with(std::string("\xE3\0\0\0\0", 5));
    ITEMPOS p;
    find_itm(h, &p, "B");
  });
  expect_zero_blk([&] {  // the same round a pack
    loop_with(std::string("\xE3\0\0\0\0", 5));
    ITEMPOS p;
    dele_itm(h, &p, "c");  // found at once; the pack behind it goes round
  });
  expect_zero_blk([&] {  // the same under a header that claims 2^31 - 1 blocks
    loop_with(std::string("\xE3\0\0\0\0", 5));
    blk_hdr(h)->nblocks = INT32_MAX;
    ITEMPOS p;
    find_itm(h, &p, "B");
  });
  expect_zero_blk([&] {  // a name that never ends
    loop_with("a");
    ITEMPOS p;
    find_itm(h, &p, "B");
  });
  expect_zero_blk([&] {  // a string that never ends
    loop_with("a");
    ITEMPOS p = at(h, 1, 0);
    char buf[8];
    gets_itm(&p, buf, sizeof buf);
  });
}

}  // namespace
