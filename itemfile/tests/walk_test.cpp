// walk_test.cpp - the walk over a group's records and the visit of every
// item: densely packed groups up to the last payload byte, records that end
// on either side of a block boundary, and what a caller may do between steps.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/tests/itm_check.h"
#include "platform/testing/run_program.h"

namespace {

// Distinct names of two characters: "Aa".."Az", "AA".."AZ", "Ba"...
std::string two_letters(int i) {
  const int k = i % 52;
  return {static_cast<char>('A' + i / 52), static_cast<char>(k < 26 ? 'a' + k : 'A' + k - 26)};
}

class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    blk_reset_for_test();
    itm_reset_for_test();
    set_blkpolicy(BlkPolicy::roomy());
    set_blklimit(50);
    dir_ = plat_test::make_temp_dir("walk");
  }
  void TearDown() override {
    for (int h : open_) clos_blk(h);
    blk_reset_for_test();
  }
  int make(int modulo, int separation) {
    path_ = dir_ + "/walk" + std::to_string(count_++);
    int h = make_item_file(path_, modulo, separation);
    EXPECT_GE(h, 0);
    open_.push_back(h);
    return h;
  }
  // Every record of a group as the walk meets it: name, data.
  std::vector<std::pair<std::string, std::string>> walk_all(int h, int32_t group, GroupWalk* w) {
    std::vector<std::pair<std::string, std::string>> out;
    EXPECT_TRUE(walk_group(w, h, group));
    char name[kItemNameMax];
    int32_t length = 0;
    while (walk_item(w, name, sizeof name, &length)) {
      EXPECT_EQ(w->pos.length, length);
      EXPECT_EQ(w->pos.position, 0);
      std::string data(static_cast<size_t>(length), '\0');
      read_itm(&w->pos, data.data(), length);
      out.emplace_back(name, data);
    }
    return out;
  }
  std::string dir_, path_;
  int count_ = 0;
  std::vector<int> open_;
};

// 1,300 empty items of two-letter names in one group: 6 stream bytes each,
// 7,800 in all, in a file of 17 data blocks (8,500 payload bytes).  A walk
// that counted a name's terminator as a stream byte would pass the bound.
TEST_F(Walk, DenselyPackedGroupIsWalkedToItsEnd) {
  int h = make(1, 1);
  for (int i = 0; i < 1300; ++i) put_item(h, two_letters(i), "");
  ASSERT_EQ(itm_stream_bound(h), 17 * 500);

  GroupWalk w;
  auto records = walk_all(h, 0, &w);
  ASSERT_EQ(records.size(), 1300u);
  EXPECT_EQ(records.front().first, "Aa");
  EXPECT_EQ(records.back().first, two_letters(1299));
  EXPECT_EQ(w.walked, 7800);
  EXPECT_EQ(w.pos.block, chain_from(h, 1)[7800 / 500]);  // on the end mark
  EXPECT_EQ(w.pos.offset, 7800 % 500);
  EXPECT_EQ(w.pos.length, -1);

  ITEMPOS p;
  EXPECT_EQ(find_itm(h, &p, two_letters(1299).c_str()), 1);
  EXPECT_EQ(p.length, 0);
  EXPECT_EQ(list_itm(h, [](const char*, ITEMPOS*, int32_t) {}), 1300);
  EXPECT_TRUE(check_itm_chains(h).sound());
  EXPECT_EQ(dele_itm(h, &p, "Aa"), 1);  // the pack walks all the rest
  const std::string path = path_;
  clos_blk(h);
  open_.clear();
  ItemFileReport r = check_item_file(path);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.items.size(), 1299u);
}

// A group of two pre-chained blocks (the whole file: a bound of 1,000
// bytes) filled with a short filler and two-letter records so that the
// last record ends just before stream byte `mark`, where the end mark
// stands: on either side of the block boundary, and on the very last
// payload byte of the file.
TEST_F(Walk, RecordsEndingAroundABlockBoundaryAndAtTheFilesLastByte) {
  for (int mark : {498, 499, 500, 501, 999}) {
    SCOPED_TRACE("end mark at stream byte " + std::to_string(mark));
    int h = make(1, 2);
    const int small = (mark - 5) / 6;              // records of 6 bytes
    const std::string filler(static_cast<size_t>(mark - 5 - 6 * small), 'x');  // "f", 4, data
    put_item(h, "f", filler);
    for (int i = 0; i < small; ++i) put_item(h, two_letters(i), "");
    ASSERT_EQ(blk_hdr(h)->nblocks, 3);  // nothing was added: the file is the two blocks
    ASSERT_EQ(group_stream(h, 0)[static_cast<size_t>(mark)], '\0');

    GroupWalk w;
    auto records = walk_all(h, 0, &w);
    ASSERT_EQ(records.size(), static_cast<size_t>(small + 1));
    EXPECT_EQ(records.front(), std::make_pair(std::string("f"), filler));
    EXPECT_EQ(records.back().first, two_letters(small - 1));
    EXPECT_EQ(w.walked, mark);
    EXPECT_EQ(w.pos.block, mark < 500 ? 1 : 2);
    EXPECT_EQ(w.pos.offset, mark % 500);

    std::string got;
    ASSERT_TRUE(get_item(h, "f", &got));
    EXPECT_EQ(got, filler);
    EXPECT_EQ(list_itm(h, [](const char*, ITEMPOS*, int32_t) {}), small + 1);
    EXPECT_TRUE(check_itm_chains(h).sound());
  }
}

TEST_F(Walk, TheCallerPassesTheDataItsOwnWay) {
  int h = make(1, 1);
  put_item(h, "A", "12345");
  put_item(h, "B", std::string(700, 'b'));  // across the block boundary
  put_item(h, "C", "xyz");
  GroupWalk w;
  ASSERT_TRUE(walk_group(&w, h, 0));
  char name[kItemNameMax];
  int32_t length = 0;
  ASSERT_TRUE(walk_item(&w, name, sizeof name, &length));
  char two[2];
  read_itm(&w.pos, two, 2);  // part of the data read ...
  walk_pass(&w);             // ... the rest passed
  ASSERT_TRUE(walk_item(&w, name, sizeof name, &length));
  EXPECT_STREQ(name, "B");
  w.pos.offset += length;    // passed by hand, as the resizer does
  ASSERT_TRUE(walk_item(&w, name, sizeof name, &length));
  EXPECT_STREQ(name, "C");
  walk_pass(&w);             // nothing read: all of it passed
  EXPECT_FALSE(walk_item(&w, name, sizeof name, &length));
  EXPECT_STREQ(name, "");
  EXPECT_EQ(w.walked, 10 + 705 + 8);

  // A walk from a record in the middle of the stream.
  GroupWalk from;
  ITEMPOS at;
  at.handle = static_cast<int16_t>(h);
  at.block = 1;
  at.offset = 10;  // "B"
  walk_from(&from, at);
  ASSERT_TRUE(walk_item(&from, name, sizeof name, &length));
  EXPECT_STREQ(name, "B");
  EXPECT_EQ(length, 700);
}

TEST_F(Walk, NoGroupNoWalk) {
  int h = make(3, 1);
  GroupWalk w;
  char name[8];
  int32_t length = 7;
  for (int32_t g : {-1, 3}) {
    EXPECT_FALSE(walk_group(&w, h, g)) << g;
    EXPECT_FALSE(walk_item(&w, name, sizeof name, &length));
    EXPECT_EQ(length, 0);
  }
  EXPECT_FALSE(walk_group(&w, 19, 0));  // nothing open there
  EXPECT_EQ(list_itm(19, [](const char*, ITEMPOS*, int32_t) {}), -1);
  EXPECT_EQ(list_itm(h, [](const char*, ITEMPOS*, int32_t) {}), 0);  // empty groups
}

// The visit goes group by group in stored order, whatever the visitor does
// with its record, and a visitor may look other items up meanwhile.
TEST_F(Walk, ListVisitsEveryItemInStoredOrder) {
  int h = make(3, 1);
  const std::string longest(499, 'q');  // names hash: "a" 97 -> 1, "b" -> 2, "c" -> 0
  struct Item {
    std::string name, data;
  } items[] = {{"a", "first"}, {"b", std::string(1234, 'B')}, {"c", ""}, {"d", "dd"},
               {longest, "long"}, {"e", std::string(600, 'E')}};
  for (const Item& it : items) put_item(h, it.name, it.data);

  std::vector<std::string> expected;
  for (int32_t g = 0; g < 3; ++g)
    for (const Item& it : items)
      if (model_hash(it.name, 3) == g) expected.push_back(it.name);

  std::vector<std::string> names;
  int32_t n = list_itm(h, [&](const char* name, ITEMPOS* data, int32_t length) {
    const Item* it = nullptr;
    for (const Item& i : items)
      if (i.name == name) it = &i;
    ASSERT_NE(it, nullptr) << name;
    EXPECT_EQ(length, static_cast<int32_t>(it->data.size()));
    EXPECT_EQ(data->length, length);
    EXPECT_EQ(data->position, 0);
    // Read some of the data, then look another item up: neither may
    // disturb the visit.
    std::string head(static_cast<size_t>(std::min(length, 3)), '\0');
    read_itm(data, head.data(), static_cast<int32_t>(head.size()));
    EXPECT_EQ(head, it->data.substr(0, head.size()));
    ITEMPOS other;
    EXPECT_EQ(find_itm(h, &other, "d"), 1);
    names.push_back(name);
  });
  EXPECT_EQ(n, 6);
  EXPECT_EQ(names, expected);
}

}  // namespace
