// record_test.cpp - the record parser on its own: a head cut into pieces
// at every point reads as it reads whole, and what the parser says at the
// end mark, at a negative length and for a name longer than its buffer.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "itemfile/item_record.h"
#include "itemfile/tests/itm_check.h"

namespace {

using Got = ItmRecordParser::Got;

// Feeds `bytes` in pieces of at most `piece` bytes until the parser has a
// record, the end mark or a bad length; `taken` gets the bytes it took.
Got parse(const std::string& bytes, size_t piece, char* name, int size, ItmRecord* rec, size_t* taken) {
  ItmRecordParser parser;
  parser.start(name, size);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = 0;
  Got got = Got::more;
  while (at < bytes.size()) {
    size_t n = std::min(piece, bytes.size() - at), took = 0;
    got = parser.take(p + at, n, &took);
    at += took;
    if (got != Got::more && got != Got::name) break;
  }
  *rec = parser.record();
  *taken = at;
  return got;
}

TEST(ItemRecord, AHeadCutAnywhereReadsAsItDoesWhole) {
  struct Case {
    std::string name, data;
  };
  const std::vector<Case> cases = {{"a", ""}, {"name", "data"}, {std::string(499, 'x'), std::string(700, 'd')}};
  for (const Case& c : cases) {
    const std::string bytes = record_bytes(c.name, c.data);
    const size_t head = bytes.size() - c.data.size();
    for (size_t piece = 1; piece <= head; ++piece) {
      char name[500];
      ItmRecord rec;
      size_t taken = 0;
      ASSERT_EQ(parse(bytes, piece, name, sizeof name, &rec, &taken), Got::record) << piece;
      EXPECT_EQ(std::string(name), c.name) << piece;
      EXPECT_EQ(rec.name_chars, static_cast<int64_t>(c.name.size()));
      EXPECT_EQ(rec.length, static_cast<int32_t>(c.data.size()));
      EXPECT_EQ(rec.head_bytes, static_cast<int64_t>(head));
      EXPECT_EQ(rec.bytes(), static_cast<int64_t>(bytes.size()));
      EXPECT_EQ(taken, head) << "the data is the reader's";
    }
  }
}

TEST(ItemRecord, EndMarkEmptyNameBadLengthAndACutName) {
  char name[8];
  ItmRecord rec;
  size_t taken = 99;
  EXPECT_EQ(parse(std::string(1, '\0') + "rest", 3, name, sizeof name, &rec, &taken), Got::end_mark);
  EXPECT_EQ(taken, 0u);
  EXPECT_STREQ(name, "");

  // The empty name: one byte, no characters.
  EXPECT_EQ(parse(std::string("\x80\x02\0\0\0ab", 7), 2, name, sizeof name, &rec, &taken), Got::record);
  EXPECT_EQ(rec.name_chars, 0);
  EXPECT_EQ(rec.head_bytes, 5);
  EXPECT_EQ(rec.length, 2);

  EXPECT_EQ(parse(std::string("n\xff\xff\xff\xff", 5) + "\xff", 2, name, sizeof name, &rec, &taken), Got::bad_length);
  EXPECT_EQ(rec.length, -1);

  // A name longer than the buffer is cut; its characters are counted whole.
  EXPECT_EQ(parse(record_bytes("abcdefghijkl", "z"), 5, name, sizeof name, &rec, &taken), Got::record);
  EXPECT_STREQ(name, "abcdefg");
  EXPECT_EQ(rec.name_chars, 12);
  EXPECT_EQ(rec.bytes(), 12 + 4 + 1);
}

}  // namespace
