// Command recognition and counts of script lines.
#include "script/script_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

using script::Op;

script::Line line_of(const std::string& s) {
  script::Line line;
  std::memcpy(line.text, s.data(), s.size());
  line.text[s.size()] = '\0';
  line.len = s.size();
  return line;
}

struct ParseCase {
  std::string line;
  Op op;
  int32_t count;
};

constexpr int32_t max32 = std::numeric_limits<int32_t>::max();
constexpr int32_t min32 = std::numeric_limits<int32_t>::min();

TEST(ScriptReader, RecognisesCommandsAndCounts) {
  const ParseCase cases[] = {
      // The four forms the comparison tool writes.
      {"./SKIP 3\n", Op::skip, 3},
      {"./DELETE 12\n", Op::erase, 12},
      {"./INSERT 1\n", Op::insert, 1},
      {"./INSERTEOF\n", Op::inserteof, 0},
      // Prefixes in their order: INSERTEOF before INSERT, nothing after it looked at.
      {"./INSERTEOF 5 and more\n", Op::inserteof, 0},
      {"./INSERTEOFX", Op::inserteof, 0},
      {"./INSERTEO 5\n", Op::unknown, 0},
      // The blank belongs to the prefix.
      {"./SKIP\n", Op::unknown, 0},
      {"./SKIP\t4\n", Op::unknown, 0},
      {"./INSERT\n", Op::unknown, 0},
      {"./SKIPPED 4\n", Op::unknown, 0},
      {"./skip 4\n", Op::unknown, 0},
      {"./", Op::unknown, 0},
      {"./\n", Op::unknown, 0},
      {".//SKIP 1\n", Op::unknown, 0},
      // Not beginning with "./".
      {"SKIP 3\n", Op::text, 0},
      {" ./SKIP 3\n", Op::text, 0},
      {".\n", Op::text, 0},
      {"/\n", Op::text, 0},
      {"\n", Op::text, 0},
      {"", Op::text, 0},
      // Counts: white space, sign, digits up to the first other character.
      {"./SKIP  \t 7\n", Op::skip, 7},
      {"./SKIP +7\n", Op::skip, 7},
      {"./SKIP -7\n", Op::skip, -7},
      {"./SKIP 007x9\n", Op::skip, 7},
      {"./SKIP 5 6\n", Op::skip, 5},
      {"./SKIP x\n", Op::skip, 0},
      {"./SKIP \n", Op::skip, 0},
      {"./SKIP ", Op::skip, 0},
      {"./SKIP - 3\n", Op::skip, 0},
      {"./SKIP --3\n", Op::skip, 0},
      {"./DELETE 2\r\n", Op::erase, 2},
      {std::string("./SKIP 1\0" "2\n", 11), Op::skip, 1},
      // The edges of 32 bits, and far past them: held at the edge.
      {"./SKIP 2147483647\n", Op::skip, max32},
      {"./SKIP 2147483648\n", Op::skip, max32},
      {"./SKIP 99999999999999999999999999999999\n", Op::skip, max32},
      {"./DELETE -2147483648\n", Op::erase, min32},
      {"./DELETE -2147483649\n", Op::erase, min32},
      {"./INSERT -99999999999999999999999999999999\n", Op::insert, min32},
  };
  for (const auto& c : cases) {
    const script::Command cmd = script::parse_command(line_of(c.line));
    EXPECT_EQ(cmd.op, c.op) << '"' << c.line << '"';
    EXPECT_EQ(cmd.count, c.count) << '"' << c.line << '"';
  }
}

TEST(ScriptReader, CountStopsAtTheEndOfTheLine) {
  // Only the bytes of the line count, never what lies beyond it.
  const char digits[] = "12345";
  EXPECT_EQ(script::read_count(digits, 2), 12);
  EXPECT_EQ(script::read_count(digits, 0), 0);
}

}  // namespace
