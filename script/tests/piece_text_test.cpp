// piece_text_test.cpp - a chain of scripts applied to a text held as line
// pieces gives, at every step, what applying each script to the whole
// text gives.
#include "script/piece_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "script/apply_memory.h"

namespace {

// A line of the random texts: mostly plain, sometimes with the bytes a
// text-mode reader treats apart (CR, CR LF, CR CR LF, 0x1A), sometimes
// longer than a reader's piece, sometimes without its line feed.
std::string random_line(std::mt19937& rng) {
  static const char* const kOdd[] = {"\r", "\r\n", "\r\r\n", "\x1A", "\r\r", "\n"};
  std::uniform_int_distribution<int> pick(0, 99);
  std::string s;
  const int kind = pick(rng);
  size_t len = kind < 5 ? 505 + pick(rng) % 20 : (kind < 8 ? 1020 + pick(rng) % 8 : pick(rng) % 12);
  for (size_t i = 0; i < len; ++i) s.push_back(static_cast<char>('a' + pick(rng) % 26));
  if (pick(rng) < 6) s.insert(pick(rng) % (s.size() + 1), kOdd[pick(rng) % 6]);
  if (pick(rng) < 96) s += pick(rng) < 6 ? "\r\n" : "\n";
  return s;
}

std::string random_text(std::mt19937& rng, int lines) {
  std::string t;
  for (int i = 0; i < lines; ++i) t += random_line(rng);
  return t;
}

// A script as the comparison tool writes one, over a source of `lines`
// pieces, now and then wrong (counts past the end, an INSERT short of its
// lines, negative or huge counts, lines that are no command).
std::string random_script(std::mt19937& rng, long lines) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::string s;
  long left = lines;
  const bool wrong = pick(rng) < 10;
  while (left > 0 || pick(rng) < 30) {
    const int what = pick(rng);
    const long n = 1 + pick(rng) % 4;
    if (what < 40) {
      s += "./SKIP " + std::to_string(wrong ? n + 3 : std::min(n, left)) + "\n";
      left -= n;
    } else if (what < 60) {
      s += "./DELETE " + std::to_string(std::min(n, left)) + "\n";
      left -= n;
    } else if (what < 85) {
      const long k = 1 + pick(rng) % 3;
      s += "./INSERT " + std::to_string(wrong && pick(rng) < 20 ? k + 2 : k) + "\n";
      for (long i = 0; i < k; ++i) s += random_line(rng);
    } else if (what < 88) {
      s += "./INSERTEOF\n" + random_text(rng, pick(rng) % 3);
      break;
    } else if (what < 91) {
      s += wrong ? "./SKIP -4\n" : "./SKIP 0\n";
    } else if (what < 94) {
      s += wrong ? "./DELETE 99999999999\n" : "plain\n";
    } else {
      s += "./HUH 3\n";
    }
    if (left < 0) left = 0;
  }
  return s;
}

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
