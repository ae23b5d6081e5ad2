// piece_text_test.cpp - a chain of scripts applied to a text held as line
// pieces gives, at every step, what applying each script to the whole
// text gives.
#include "script/piece_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "script/apply_memory.h"
#include "script/tests/random_scripts.h"

namespace {

using script_testing::random_script;
using script_testing::random_text;

TEST(PieceText, ChainEqualsWholeTextApplies) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::string whole = random_text(rng, static_cast<int>(rng() % 40));
    script::PieceText pieces;
    pieces.assign(whole);
    ASSERT_EQ(pieces.str(), whole) << "seed " << seed;
    for (int step = 0; step < 60; ++step) {
      const std::string script = random_script(rng, script::count_pieces(whole));
      script::ApplyShortfall want, got;
      whole = script::apply_in_memory(script, whole, &want);
      pieces.apply(script, &got);
      ASSERT_EQ(pieces.str(), whole) << "seed " << seed << " step " << step;
      ASSERT_EQ(got.source_short, want.source_short) << "seed " << seed << " step " << step;
      ASSERT_EQ(got.script_short, want.script_short) << "seed " << seed << " step " << step;
    }
  }
}

// The places where pieces meet and would read differently as a whole.
TEST(PieceText, JoinsThatReadDifferently) {
  const std::string long_cr = std::string(510, 'a') + "\rb\n";  // a full piece ending in CR
  const struct {
    std::string start;
    const char* script;
  } cases[] = {
      {"a\nno end", "./SKIP 2\n./INSERT 1\nmore\n"},          // a piece without its LF, then another
      {long_cr, "./SKIP 1\n./INSERT 1\n\n"},                   // CR, then a LF from the script
      {"x\r\r\ny\n", "./SKIP 2\n"},                           // CR CR LF reads as CR LF, then LF
      {"z\x1A" "after\n", "./INSERTEOF\nq\n"},                // 0x1A ends the text
      {"", "./INSERT 2\none\r\r\ntwo\n"},
      {"one\n", "./DELETE 1\n./INSERTEOF\nno end"},
  };
  for (const auto& c : cases) {
    std::string whole = c.start;
    script::PieceText pieces;
    pieces.assign(whole);
    for (int step = 0; step < 3; ++step) {
      whole = script::apply_in_memory(c.script, whole);
      script::ApplyShortfall ignored;
      pieces.apply(c.script, &ignored);
      EXPECT_EQ(pieces.str(), whole) << c.script << " step " << step;
    }
  }
}

}  // namespace
