// The text-mode reading rule over bytes in memory: the one rule that the
// streams in text mode follow too (platform_test checks them against it).
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Text, CrLfAsLfALoneCrKeptCtrlZEnds) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r", "a\rb\r"},            // a lone CR, also at the very end
      {"a\r\r\nb", "a\r\nb"},          // CR CR LF: the first CR stays
      {"a\n\r", "a\n\r"},
      {"ab\x1A", "ab"},                // the old end mark
      {"ab\x1A" "cd\r\n", "ab"},        // nothing after a Ctrl+Z is read
      {"\x1A", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // a NUL is a byte like any
      {"a\r\x1A\n", "a\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::text_of(c.bytes), c.text) << c.bytes;
    std::string in_place = c.bytes;
    plat::make_text(&in_place);
    EXPECT_EQ(in_place, c.text) << c.bytes;
  }
}

TEST(Text, ByteByByteStopsOnCtrlZForGood) {
  const std::string bytes = "x\r\ny\x1Az";
  size_t pos = 0;
  std::string got;
  for (int c; (c = plat::next_text_byte(bytes, &pos)) >= 0;) got += static_cast<char>(c);
  EXPECT_EQ(got, "x\ny");
  EXPECT_EQ(pos, 4u);  // on the Ctrl+Z
  EXPECT_EQ(plat::next_text_byte(bytes, &pos), -1);
  EXPECT_EQ(pos, 4u);
}

}  // namespace
