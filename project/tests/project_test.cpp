// Reading a Project File opened for reading: every item found as the item
// layer's own lookup finds it, in any order and however long its group.
#include "project/project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "itemfile/itemfile.h"
#include "platform/testing/run_program.h"
#include "project/records.h"

namespace {

using project::FileRecord;
using project::Read;

struct Item {
  std::string key;
  std::string body;
};

class ProjectRead : public ::testing::Test {
 protected:
  void SetUp() override { path_ = plat_test::make_temp_dir("project_read") + "/PROJ"; }

  // A Project File of Modulo 47 holding the items, each written whole.
  void make(const std::vector<Item>& items) {
    project::use_store();
    ASSERT_TRUE(project::create(path_.c_str()));
    const int h = project::open_for_change(path_.c_str());
    ASSERT_GE(h, 0);
    for (const Item& it : items) ASSERT_EQ(records::write_body(h, it.key, it.body), 0) << it.key;
    ASSERT_EQ(project::close_for_change(h), 1);
  }

  std::string path_;
};

// Groups of about sixty items each (a file never regrouped), read in a
// shuffled order twice over: the bodies, lengths 0 to past a block; names
// that no group holds, before and after their group has been walked to
// its end; names the item layer refuses.
TEST_F(ProjectRead, EveryItemFoundInAnyOrderAndNoOther) {
  std::vector<Item> items;
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const std::string key = records::record_key("f" + std::to_string(i) + ".c", 1, 0, i % 3);
    items.push_back({key, std::string(static_cast<size_t>(rng() % 1200), static_cast<char>('a' + i % 26))});
  }
  items.push_back({std::string(records::kKeyMax, 'k'), "longest name"});
  make(items);

  project::Project p;
  ASSERT_TRUE(p.open(path_));
  ASSERT_TRUE(p.sound());
  std::string body;
  EXPECT_EQ(p.read("g1.c*1.0.0", &body), Read::missing);  // its group walked to its end on the way
  std::vector<Item> order = items;
  for (int round = 0; round < 2; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    for (const Item& it : order) {
      ASSERT_EQ(p.read(it.key, &body), Read::found) << it.key;
      ASSERT_EQ(body, it.body) << it.key;
    }
  }
  const std::vector<std::string> absent = {"g1.c*1.0.0", "f1.c*1.0.2", "*rev*f1.c*1.0", "", "k\x80",
                                           "F1.C*1.0.1", std::string(records::kKeyMax + 1, 'k')};
  for (const std::string& key : absent) {
    body = "left";
    EXPECT_EQ(p.read(key, &body), Read::missing) << key;
    EXPECT_EQ(body, "");
  }
  // A key is taken up to a NUL, as the item layer takes a name.
  EXPECT_EQ(p.read(std::string("f1.c*1.0.1\0x", 12), &body), Read::found);
  EXPECT_EQ(body, items[1].body);
}

// A File Record's header and size without its text, beside the whole
// record: a text, a script, an empty text, a body shorter than a header.
TEST_F(ProjectRead, RecordHeadsAgreeWithWholeRecords) {
  const std::vector<Item> items = {
      {records::record_key("a.c", 1, 0, 1), records::encode_header(1700000000, records::kFull) + "text\n"},
      {records::record_key("a.c", 1, 0, 0), records::encode_header(1600000000, records::kScript) + "D1\n"},
      {records::record_key("e.c", 1, 0, 0), records::encode_header(5, records::kFull)},
      {records::record_key("s.c", 1, 0, 0), "abc"},
  };
  make(items);
  project::Project p;
  ASSERT_TRUE(p.open(path_));
  for (const Item& it : items) {
    std::string file, rev;
    ASSERT_TRUE(records::split_record_key(it.key, &file, &rev));
    const int r = rev.back() - '0';
    FileRecord whole, head;
    int32_t size = -1;
    ASSERT_EQ(p.file_record(file, 1, 0, r, &whole), Read::found);
    ASSERT_EQ(p.file_record_head(file, 1, 0, r, &head, &size), Read::found);
    EXPECT_EQ(head.stamp, whole.stamp) << it.key;
    EXPECT_EQ(head.tag, whole.tag) << it.key;
    EXPECT_EQ(head.form, whole.form) << it.key;
    EXPECT_EQ(size, static_cast<int32_t>(whole.body.size())) << it.key;
    EXPECT_EQ(head.body, "");
  }
  FileRecord none;
  int32_t size = -1;
  EXPECT_EQ(p.file_record_head("a.c", 1, 0, 2, &none, &size), Read::missing);
  EXPECT_EQ(size, 0);
}

}  // namespace
