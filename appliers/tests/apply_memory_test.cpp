// The in-memory applier against MELDA itself, and the rewriting of a
// script's text lines with its target's exact lines.
#include "script/apply_memory.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "appliers/melda/melda.h"
#include "appliers/tests/run_in_process.h"

namespace {

// A random line: short or long (past the 511-byte pieces), with tabs,
// control characters, lone CRs, CR LF or LF ends, a rare 0x1A or NUL.
std::string random_line(std::mt19937& rng) {
  static const char alphabet[] = "ab ./SKIPDELETINSR0123\t\x01\x7f\r";
  std::uniform_int_distribution<int> kind(0, 9);
  size_t len = kind(rng) == 0 ? 505 + rng() % 20 : rng() % 12;
  std::string s;
  for (size_t i = 0; i < len; ++i) s += alphabet[rng() % (sizeof alphabet - 1)];
  int end = kind(rng);
  if (end == 0) s += "\r\n";
  else if (end == 1 && rng() % 4 == 0) s += '\x1A';
  else if (end == 2 && rng() % 4 == 0) s += '\0';
  else s += '\n';
  return s;
}

std::string random_text(std::mt19937& rng, int max_lines) {
  std::string t;
  int n = static_cast<int>(rng() % static_cast<unsigned>(max_lines + 1));
  for (int i = 0; i < n; ++i) t += random_line(rng);
  if (!t.empty() && rng() % 5 == 0) t.pop_back();  // a last line without its end
  return t;
}

// A random script: commands with counts in and past range, text lines that
// look like commands, garbage lines.
std::string random_script(std::mt19937& rng) {
  std::string s;
  int n = static_cast<int>(rng() % 10);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 7) {
      case 0: s += "./SKIP " + std::to_string(static_cast<int>(rng() % 6) - 1) + "\n"; break;
      case 1: s += "./DELETE " + std::to_string(rng() % 5) + "\n"; break;
      case 2: {
        int k = static_cast<int>(rng() % 4);
        s += "./INSERT " + std::to_string(k) + "\n";
        for (int j = 0; j < k; ++j) s += rng() % 4 ? random_line(rng) : "./SKIP 1\n";
        break;
      }
      case 3:
        if (rng() % 3 == 0) s += "./INSERTEOF\n" + random_text(rng, 3);
        break;
      case 4: s += "./BOGUS 1\n"; break;
      case 5: s += random_line(rng); break;
      default: s += "./SKIP 1\n"; break;
    }
  }
  return s;
}

TEST(ApplyInMemory, AgreesWithMeldaOnRandomInputs) {
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; ++round) {
    const std::string script = random_script(rng), source = random_text(rng, 8);
    auto melda = applier_test::apply(melda::run, script, source);
    ASSERT_EQ(melda.status, 0);
    ASSERT_EQ(script::apply_in_memory(script, source), melda.dest)
        << "seed " << seed << " round " << round;
  }
}

TEST(ApplyInMemory, PiecesLikeATextStream) {
  struct Case {
    const char* name;
    std::string text;
    long pieces;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"crlf_is_one_end", "a\r\nb\r\n", 2},
      {"piece_of_511", std::string(511, 'x') + "\n", 2},
      {"piece_of_510", std::string(510, 'x') + "\n", 1},
      {"crlf_pair_in_last_slot", std::string(510, 'x') + "\r\n", 1},
      {"ctrl_z_ends", "a\nb\x1A" "c\nd\n", 2},
      {"no_last_end", "a\nb", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(script::count_pieces(c.text), c.pieces) << c.name;
}

struct RewriteCase {
  const char* name;
  std::string script;  // as the comparison tool wrote it
  std::string source;  // the newer text
  std::string target;  // the text the script must rebuild
  bool rewritten;      // exact_text_lines succeeds
};

TEST(ExactTextLines, RestoresTheTargetsOwnLines) {
  const std::vector<RewriteCase> cases = {
      {"tab_in_insert", "./SKIP 1\n./DELETE 1\n./INSERT 1\na        b\n", "x\ny\n", "x\na\tb\n", true},
      {"control_char", "./INSERT 1\nq^Ar\n./DELETE 1\n", "old\n", "q\x01r\n", true},
      {"inserteof_takes_the_rest", "./SKIP 1\n./INSERTEOF\n\tone\n", "k\n", "k\n\tone\n\x01two\n", true},
      {"missing_last_line_end", "./DELETE 1\n./INSERT 1\nend\n", "end\n", "end", true},
      {"commands_unchanged", "./SKIP 2\n", "a\nb\n", "a\nb\n", true},
      {"target_too_short", "./INSERT 2\nx\ny\n", "", "x\n", false},
      // A CR LF in a text as read (a CR CR LF in its file) goes in as CR CR LF.
      {"cr_before_lf", "./DELETE 1\n./INSERT 1\na\n", "z\n", "a\r\n", true},
      // Cut as it was read: a CR ending a full piece, the LF the next piece.
      {"cr_ends_a_piece", "./DELETE 1\n./INSERTEOF\nx\n", "z\n", std::string(510, 'x') + "\r\nq", true},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(script::exact_text_lines(c.script, c.target, &out), c.rewritten) << c.name;
    if (!c.rewritten) continue;
    EXPECT_EQ(script::apply_in_memory(out, c.source), c.target) << c.name;
    // A script that already rebuilt its target comes back unchanged.
    if (script::apply_in_memory(c.script, c.source) == c.target) {
      EXPECT_EQ(out, c.script) << c.name;
    }
  }
}

}  // namespace

namespace {

// The script kept is the first that rebuilds the target: the tool's own, its
// text lines made exact, or the whole target after deleting the source.
TEST(ExactScript, TakesTheFirstScriptThatRebuilds) {
  struct Case {
    const char* name;
    std::string tool, source, target, kept;
  };
  const std::vector<Case> cases = {
      {"tool_script_rebuilds", "./SKIP 1\n./INSERT 1\nb\n", "a\n", "a\nb\n", "./SKIP 1\n./INSERT 1\nb\n"},
      {"exact_lines", "./INSERT 1\nt        u\n", "", "t\tu\n", "./INSERT 1\nt\tu\n"},
      // Counts that do not fit the texts (a line agreeing on its hash
      // only): the whole target, each CR LF as CR CR LF.
      {"whole_text", "./SKIP 2\n", "a\nb\n", "a\nc\r\n", "./DELETE 2\n./INSERTEOF\na\nc\r\r\n"},
      {"whole_text_empty_source", "./SKIP 1\n", "", "x", "./INSERTEOF\nx"},
  };
  for (const auto& c : cases) {
    std::string kept;
    ASSERT_TRUE(script::exact_script(c.tool, c.source, c.target, &kept)) << c.name;
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(script::apply_in_memory(kept, c.source), c.target) << c.name;
  }
}

}  // namespace
