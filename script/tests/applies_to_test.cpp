// applies_to_test.cpp - checking a script against a target without
// building the result agrees, on random texts and scripts, with applying
// the script and comparing.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "script/apply_memory.h"
#include "script/tests/random_scripts.h"

namespace {

using script_testing::random_line;
using script_testing::random_script;
using script_testing::random_text;

// Targets near the result: itself, one byte changed, cut short by one
// byte or one piece, one byte or one line longer, empty, and an unrelated
// text.
std::vector<std::string> near_targets(const std::string& result, std::mt19937& rng) {
  std::vector<std::string> out{result, "", random_text(rng, 3)};
  if (!result.empty()) {
    std::string changed = result;
    changed[rng() % changed.size()] ^= 0x20;
    out.push_back(changed);
    out.push_back(result.substr(0, result.size() - 1));
    out.push_back(result.substr(script::piece_length(result)));
  }
  out.push_back(result + "x");
  out.push_back(result + random_line(rng));
  return out;
}

TEST(AppliesTo, AgreesWithApplyThenCompare) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    const std::string source = random_text(rng, static_cast<int>(rng() % 40));
    for (int step = 0; step < 8; ++step) {
      const std::string script = random_script(rng, script::count_pieces(source));
      const std::string result = script::apply_in_memory(script, source);
      ASSERT_TRUE(script::applies_to(script, source, result)) << "seed " << seed << " step " << step;
      for (const std::string& target : near_targets(result, rng))
        ASSERT_EQ(script::applies_to(script, source, target), target == result)
            << "seed " << seed << " step " << step << " target of " << target.size() << " bytes";
    }
  }
}

// The applier's reading, not the bytes as they stand, decides: a CR LF in
// the source or a script line reads as a LF, a 0x1A ends the text.
TEST(AppliesTo, ComparesWhatTheApplierWrites) {
  struct Case {
    const char* name;
    std::string script, source, target;
    bool same;
  };
  const Case cases[] = {
      {"empty script copies", "", "a\nb\n", "a\nb\n", true},
      {"CR LF of the source arrives as LF", "", "a\r\nb\n", "a\nb\n", true},
      {"CR LF kept in the target differs", "", "a\r\nb\n", "a\r\nb\n", false},
      {"0x1A ends the source", "", "a\n\x1A" "b\n", "a\n", true},
      {"inserted line", "./SKIP 1\n./INSERT 1\nnew\n", "a\nb\n", "a\nnew\nb\n", true},
      {"deleted line", "./DELETE 1\n", "a\nb\n", "b\n", true},
      {"target one line longer", "./DELETE 1\n", "a\nb\n", "b\nc\n", false},
      {"target one line shorter", "", "a\nb\n", "a\n", false},
      {"INSERTEOF ends the source", "./SKIP 1\n./INSERTEOF\nz\n", "a\nb\n", "a\nz\n", true},
      {"empty source and target", "", "", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(script::applies_to(c.script, c.source, c.target), c.same) << c.name;
    EXPECT_EQ(script::apply_in_memory(c.script, c.source) == c.target, c.same) << c.name;
  }
}

// A long line is cut into pieces of 511 bytes on both sides alike.
TEST(AppliesTo, LinesLongerThanOnePiece) {
  const std::string longline = std::string(1500, 'q') + "\n";
  const std::string source = "a\n" + longline + "b\n";
  // The long line is three pieces: deleting them takes the whole line.
  EXPECT_TRUE(script::applies_to("./SKIP 1\n./DELETE 3\n", source, "a\nb\n"));
  EXPECT_FALSE(script::applies_to("./SKIP 1\n./DELETE 2\n", source, "a\nb\n"));
  EXPECT_TRUE(script::applies_to("./SKIP 1\n./DELETE 2\n", source, "a\n" + longline.substr(1022) + "b\n"));
}

}  // namespace
