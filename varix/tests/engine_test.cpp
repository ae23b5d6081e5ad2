// engine_test.cpp - the comparison engine: scripts for pairs of files, the
// line hash, normalisation, the display form of text lines, running out of
// memory, and random edits whose script must rebuild the target.
#include "varix/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

void collect(void* ctx, const char* text, size_t len) {
  static_cast<Lines*>(ctx)->emplace_back(text, len);
}

struct Compared {
  varix::Outcome outcome;
  int file = -1;
  bool nul[2] = {false, false};
  bool ctrl_z[2] = {false, false};
  Lines script;
};

class Compare {
 public:
  Compare() : dir_(plat_test::make_temp_dir("varix_engine")) {}
  ~Compare() {
    std::remove((dir_ + "/a").c_str());
    std::remove((dir_ + "/b").c_str());
    std::remove(dir_.c_str());
  }
  // Compares the two texts.  With `start`, each text lies at that offset of
  // a sparse file and the comparison starts there, so the positions it
  // notes and returns to are as large as the offset.
  Compared run(const std::string& source, const std::string& target, const varix::Options& opt,
               int64_t start = 0) {
    put(dir_ + "/a", source, start);
    put(dir_ + "/b", target, start);
    plat::InStream a, b;
    EXPECT_TRUE(a.open((dir_ + "/a").c_str(), plat::Mode::bytes, varix::kStreamBuf));
    EXPECT_TRUE(b.open((dir_ + "/b").c_str(), plat::Mode::bytes, varix::kStreamBuf));
    if (start > 0) {
      EXPECT_TRUE(a.seek(start));
      EXPECT_TRUE(b.seek(start));
    }
    Compared c;
    varix::Result r = varix::compare_files(a, b, opt, varix::ScriptSink{&c.script, collect});
    c.outcome = r.outcome;
    c.file = r.file;
    c.nul[0] = r.nul[0];
    c.nul[1] = r.nul[1];
    c.ctrl_z[0] = r.ctrl_z_inside[0];
    c.ctrl_z[1] = r.ctrl_z_inside[1];
    return c;
  }

 private:
  static void put(const std::string& path, const std::string& bytes, int64_t start) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.seekp(start);  // beyond the end: a hole, no disk space
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
  }
  std::string dir_;
};

varix::Options opts(const std::string& sw, int threshold = 3) {
  varix::Options o;
  o.compress = sw.find('c') != std::string::npos;
  o.ignore = sw.find('i') != std::string::npos;
  o.trim = sw.find('t') != std::string::npos;
  o.threshold = threshold;
  return o;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// ---- Scripts for pairs of files --------------------------------------------

struct Case {
  const char* name;
  std::string source;
  std::string target;
  std::string switches;
  int threshold;
  Lines script;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScriptCases : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptCases, GiveExactlyThisScript) {
  const Case& c = GetParam();
  Compare cmp;
  Compared r = cmp.run(c.source, c.target, opts(c.switches, c.threshold));
  EXPECT_EQ(r.outcome, varix::Outcome::done);
  EXPECT_EQ(r.script, c.script);
}

const Case kCases[] = {
    {"EqualFiles", "a\nb\nc\n", "a\nb\nc\n", "", 3, {}},
    {"BothEmpty", "", "", "", 3, {}},
    {"WorkedExample", "a\nb\nc\nd\ne\n", "a\nX\nc\nd\ne\nf\n", "", 3,
     {"./SKIP 1", "./DELETE 1", "./INSERT 1", "X", "./SKIP 3", "./INSERTEOF", "f"}},
    // B, C and the two ends of file make the run of three.
    {"FirstLineChangedEndsAgree", "A\nB\nC\n", "X\nB\nC\n", "", 3, {"./DELETE 1", "./INSERT 1", "X"}},
    // Priming reads both files to their ends, so no run is tried.
    {"PrimingReachesBothEnds", "A\nC\n", "X\nC\n", "", 3, {"./DELETE 2", "./INSERTEOF", "X", "C"}},
    {"SourceEndsFirst", "a\nb\n", "a\nb\nc\nd\n", "", 3, {"./SKIP 2", "./INSERTEOF", "c", "d"}},
    {"TargetEndsFirst", "a\nb\nc\nd\n", "a\nb\n", "", 3, {"./SKIP 2", "./DELETE 2", "./INSERTEOF"}},
    {"EmptySource", "", "x\ny\n", "", 3, {"./INSERTEOF", "x", "y"}},
    {"EmptyTarget", "x\ny\n", "", "", 3, {"./DELETE 2", "./INSERTEOF"}},
    {"LastLineWithoutLineEndDiffers", "a\nb", "a\nb\n", "", 3, {"./SKIP 1", "./DELETE 1", "./INSERTEOF", "b"}},
    // With N = 1 the first agreeing line ends each look-ahead.
    {"ThresholdOne", "a\nb\nc\n", "x\nb\ny\nc\n", "", 1,
     {"./DELETE 1", "./INSERT 1", "x", "./SKIP 1", "./INSERT 1", "y"}},
    {"ThresholdThreeSameFiles", "a\nb\nc\n", "x\nb\ny\nc\n", "", 3,
     {"./DELETE 3", "./INSERTEOF", "x", "b", "y", "c"}},
    {"ChangeInTheMiddle", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\nfour\nfour\n5\n6\n7\n8\n", "", 3,
     {"./SKIP 3", "./DELETE 1", "./INSERT 2", "four", "four"}},
    {"LinesRemovedInTheMiddle", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n6\n7\n8\n", "", 3,
     {"./SKIP 2", "./DELETE 3"}},
    // Two different lines with the same hash agree during the look-ahead; the
    // comparison after it finds them different and starts again from there.
    {"HashCollision", "a\naacq\nz\n", "b\napaa\nz\n", "", 1,
     {"./DELETE 1", "./INSERT 1", "b", "./DELETE 1", "./INSERT 1", "apaa"}},
    {"IgnoreWhiteSpaceAndBlankLines", "a b\n\nc\n", "ab\nc\n\n\n", "i", 3, {}},
    // Blank source lines are still counted by SKIP and DELETE.
    {"IgnoreCountsBlankLines", "a\n\nb\nc\n", "a\nb\nX\n", "i", 3, {"./SKIP 3", "./DELETE 1", "./INSERTEOF", "X"}},
    {"CompressEqual", "a  b\nx\n", "a\tb\nx\n", "c", 3, {}},
    {"CompressKeepsOneSpace", "ab\n", "a b\n", "c", 3, {"./DELETE 1", "./INSERTEOF", "a b"}},
    {"CompressAndIgnoreKeepOneSpace", "ab\n", "a b\n", "ci", 3, {"./DELETE 1", "./INSERTEOF", "a b"}},
    {"IgnoreDropsInnerSpace", "ab\n", "a b\n", "i", 3, {}},
    {"WithoutCompressTabIsShown", "a  b\nx\n", "a\tb\nx\n", "", 3,
     {"./DELETE 2", "./INSERTEOF", "a        b", "x"}},
    {"TrimEqual", "  a  \n\tb\n", "a\nb \n", "t", 3, {}},
    // An ended file's buffer is empty: trimmed-empty lines agree with it while
    // the ended source's line counter goes on.
    {"TrimAgainstEndedSource", "a\n", "a\n  \n\t\nb\n", "t", 3, {"./SKIP 3", "./INSERTEOF", "b"}},
    {"NulEndsTheLineForComparison", "ab\0x\n"s, "ab\0y\n"s, "", 3, {}},
    {"NulEndsTheTextLine", "q\n", "ab\0zz\n"s, "", 3, {"./DELETE 1", "./INSERTEOF", "ab"}},
    // Each 511-byte piece of a longer physical line counts as a line.
    {"LongLinePieces", repeat('a', 599) + "\n", repeat('a', 600) + "\n", "", 3,
     {"./SKIP 1", "./DELETE 1", "./INSERTEOF", repeat('a', 89)}},
    {"LongLineInserted", "", repeat('a', 600) + "\n", "", 3, {"./INSERTEOF", repeat('a', 511), repeat('a', 89)}},
    {"CrLfAgainstLf", "a\r\nb\r\n", "a\nb\n", "", 3, {"./DELETE 2", "./INSERTEOF", "a", "b"}},
    {"CrLfAgainstLfTrimmed", "a\r\nb\r\n", "a\nb\n", "t", 3, {}},
    {"CrLfAgainstLfCompressed", "a\r\nb\r\n", "a\nb\n", "c", 3, {}},
    {"TextLinesInDisplayForm", "", "\tx\ty\x01\x7f\x80\n./SKIP 5\n\n", "", 3,
     {"./INSERTEOF", "\tx        y^A^?\x80", "./SKIP 5", ""}},
};

INSTANTIATE_TEST_SUITE_P(Varix, ScriptCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Line hash, normalisation, display form ---------------------------------

TEST(LineHash, IsCrc16Xmodem) {
  EXPECT_EQ(varix::line_hash("123456789"), 0x31C3);
  EXPECT_EQ(varix::line_hash(""), 0);
  EXPECT_EQ(varix::line_hash("aacq\n"), varix::line_hash("apaa\n"));  // the collision used above
  EXPECT_EQ(varix::line_hash("\xff"), 0x1EF0);  // bytes above 0x7F count as unsigned
}

struct NormCase {
  const char* line;
  const char* switches;
  const char* expect;
};

TEST(NormaliseLine, Table) {
  const NormCase cases[] = {
      {"  a \t b \r\n", "", "  a \t b \r\n"},
      {"  a \t b \r\n", "t", "a \t b"},
      {"  a \t b \r\n", "c", " a b "},
      {"  a \t b \r\n", "i", "ab"},
      {"  a \t b \r\n", "ci", " a b "},
      {"  a \t b \r\n", "tc", "a b"},
      {" \t\v\f\r\n", "t", ""},
      {" \t\v\f\r\n", "ci", " "},
      {" \t\v\f\r\n", "tci", ""},
      {"\n", "c", " "},
      {"x\xa0y\n", "i", "x\xa0y"},  // only the six ASCII white-space characters count
  };
  for (const auto& c : cases) {
    char buf[varix::kLineBuf];
    std::snprintf(buf, sizeof buf, "%s", c.line);
    varix::normalise_line(buf, opts(c.switches));
    EXPECT_EQ(std::string(buf), c.expect) << "line \"" << c.line << "\" switches " << c.switches;
  }
}

struct ShowCase {
  std::string raw;
  std::string shown;
};

TEST(DisplayLine, Table) {
  const std::string x500 = repeat('x', 500);
  const ShowCase cases[] = {
      {"a\tb\n", "a        b"},
      {"\tb\n", "\tb"},  // the first character is never changed
      {"\x01\x01\n", "\x01^A"},
      {"a\x1b\x1f\n", "a^[^_"},
      {"a\x7f\n", "a^?"},
      {"a\x80\xff~\n", "a\x80\xff~"},
      {"a\rb\r\r\n", "a\rb"},  // inner CR kept, trailing CR and LF removed
      {"\n", ""},
      {"\r\n", ""},
      {"ab\0cd\n"s, "ab"},
      {"\0cd\n"s, ""},
      {"abc", "abc"},  // a piece without line end
      // 500 + 7 fits in 510; the second tab would not, so it and all after it stay.
      {x500 + "\t\t\x01\n", x500 + "        \t\x01"},
      {repeat('x', 508) + "\x01\n", repeat('x', 508) + "^A"},  // exactly 510
      {repeat('x', 509) + "\x01\n", repeat('x', 509) + "\x01"},  // would be 511
      {repeat('x', 505) + "\t\x01\n", repeat('x', 505) + "\t\x01"},  // stopped for good at the tab
      {repeat('y', 511), repeat('y', 511)},
  };
  for (const auto& c : cases) {
    char out[varix::kLineBuf];
    size_t n = varix::display_line(c.raw.data(), c.raw.size(), out);
    EXPECT_EQ(std::string(out, n), c.shown) << "raw of " << c.raw.size() << " bytes";
  }
}

// ---- Running out of memory ---------------------------------------------------

TEST(OutOfMemory, InInitialize) {
  Compare cmp;
  varix::Options o;
  o.record_limit = 1;
  Compared r = cmp.run("a\n", "b\n", o);
  EXPECT_EQ(r.outcome, varix::Outcome::out_of_memory_initialize);
  EXPECT_TRUE(r.script.empty());
}

TEST(OutOfMemory, InReadLineKeepsTheBlocksWrittenBefore) {
  // A small change first, then a change of 40 lines that needs a long look-ahead.
  std::string source, target;
  for (int i = 0; i < 100; ++i) {
    source += "line " + std::to_string(i) + "\n";
    if (i == 5) target += "changed\n";
    else if (i >= 50 && i < 90) target += "new " + std::to_string(i) + "\n";
    else target += "line " + std::to_string(i) + "\n";
  }
  Compare cmp;
  Compared full = cmp.run(source, target, varix::Options{});
  ASSERT_EQ(full.outcome, varix::Outcome::done);
  varix::Options o;
  o.record_limit = 30;
  Compared cut = cmp.run(source, target, o);
  EXPECT_EQ(cut.outcome, varix::Outcome::out_of_memory_read_line);
  ASSERT_FALSE(cut.script.empty());
  ASSERT_LT(cut.script.size(), full.script.size());
  EXPECT_TRUE(std::equal(cut.script.begin(), cut.script.end(), full.script.begin()));
}

// ---- Files that cannot be read, or have too many lines ---------------------

// A failed read or seek stops the comparison and names the file: nothing
// read before it may pass for the whole file (a read error once gave the
// script that empties the file, "./DELETE 2" and "./INSERTEOF").
TEST(ReadError, StopsTheComparisonAndNamesTheFile) {
  struct Case {
    const char* name;
    int read_countdown;  // file reads until one fails (and every later one)
    int seek_countdown;  // repositionings until one fails
    int file;
  };
  // The first read of each stream fills its buffer: the source's comes
  // first.  The change in the middle makes a look-ahead, whose change block
  // goes back first in the target (its text lines), then in both files
  // (source first) to the start of the agreeing run.
  const Case cases[] = {
      {"source_first_read", 1, 0, 0},
      {"target_first_read", 2, 0, 1},
      {"target_seek_for_text_lines", 0, 1, 1},
      {"source_seek_after_block", 0, 2, 0},
      {"target_seek_after_block", 0, 3, 1},
  };
  for (const Case& c : cases) {
    Compare cmp;
    plat::faults().read_countdown = c.read_countdown;
    plat::faults().seek_countdown = c.seek_countdown;
    plat::faults().sticky = true;
    Compared r = cmp.run("a\nb\nc\nd\n", "a\nX\nc\nd\n", varix::Options{});
    plat::reset_faults();
    EXPECT_EQ(r.outcome, varix::Outcome::unreadable) << c.name;
    EXPECT_EQ(r.file, c.file) << c.name;
  }
}

// Line numbers and counts are 32-bit: a file of more lines than a script can
// count is refused, wherever its lines are read (in step, counted for a last
// DELETE, copied for a last INSERTEOF).  The test seam lowers the limit.
TEST(TooManyLines, RefusedWhereverTheyAreRead) {
  struct Case {
    const char* name;
    std::string source, target;
    varix::Outcome outcome;
    int file;
  };
  const Case cases[] = {
      {"exactly_the_limit", "a\nb\nc\n", "a\nb\nc\n", varix::Outcome::done, -1},
      {"source_in_step", "a\nb\nc\nd\n", "a\nb\nc\nd\n", varix::Outcome::too_many_lines, 0},
      {"target_in_step", "a\nb\nc\n", "a\nb\nc\nd\n", varix::Outcome::too_many_lines, 1},
      {"source_counted_for_delete", "a\nb\nc\nd\n", "a\n", varix::Outcome::too_many_lines, 0},
      {"target_copied_after_inserteof", "a\n", "a\nb\nc\nd\n", varix::Outcome::too_many_lines, 1},
  };
  for (const Case& c : cases) {
    Compare cmp;
    varix::Options o;
    o.line_limit = 3;
    Compared r = cmp.run(c.source, c.target, o);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.file, c.file) << c.name;
  }
}

// Positions of 2 GiB and more: the lines are read again where they are.
TEST(LargeFiles, PositionsBeyondThirtyTwoBits) {
  const int64_t starts[] = {int64_t{1} << 31, (int64_t{3} << 30) + 7};
  for (int64_t start : starts) {
    Compare cmp;
    Compared r = cmp.run("a\nb\nc\nd\ne\n", "a\nX\nc\nd\ne\nf\n", varix::Options{}, start);
    EXPECT_EQ(r.outcome, varix::Outcome::done) << start;
    EXPECT_EQ(r.script, (Lines{"./SKIP 1", "./DELETE 1", "./INSERT 1", "X", "./SKIP 3", "./INSERTEOF", "f"}))
        << start;
  }
}

// ---- Bytes that other tools cannot carry ------------------------------------

TEST(Notes, NulAndCtrlZBeforeTheEnd) {
  struct Case {
    const char* name;
    std::string source, target;
    bool nul[2];
    bool ctrl_z[2];
  };
  const std::string x510 = repeat('x', 510);
  const Case cases[] = {
      {"plain", "a\n", "b\n", {false, false}, {false, false}},
      {"nul_in_source", "a\0b\n"s, "a\n", {true, false}, {false, false}},
      {"nul_in_target_of_equal_lines", "a\0b\n"s, "a\0c\n"s, {true, true}, {false, false}},
      {"ctrl_z_inside", "a\x1A\nb\n", "a\n", {false, false}, {true, false}},
      {"ctrl_z_last_byte", "a\n\x1A", "a\n\x1A", {false, false}, {false, false}},
      {"ctrl_z_alone", "\x1A", "", {false, false}, {false, false}},
      // A 0x1A that ends one 511-byte piece, and a byte in the next piece.
      {"ctrl_z_ends_a_piece", "a\n", x510 + "\x1A" + "b", {false, false}, {false, true}},
      {"ctrl_z_ends_the_last_piece", "a\n", x510 + "\x1A", {false, false}, {false, false}},
      // Read in the look-ahead only, and again after it.
      {"ctrl_z_in_a_changed_region", "a\nb\nc\nd\n", "a\nX\x1AY\nc\nd\n", {false, false}, {false, true}},
  };
  for (const Case& c : cases) {
    Compare cmp;
    Compared r = cmp.run(c.source, c.target, varix::Options{});
    EXPECT_EQ(r.outcome, varix::Outcome::done) << c.name;
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(r.nul[f], c.nul[f]) << c.name << " file " << f;
      EXPECT_EQ(r.ctrl_z[f], c.ctrl_z[f]) << c.name << " file " << f;
    }
  }
}

// ---- Random edits: the script rebuilds the target --------------------------

// Applies a script to the source lines by the readers' rules.
Lines apply_script(const Lines& source, const Lines& script) {
  Lines out;
  size_t at = 0;
  for (size_t i = 0; i < script.size(); ++i) {
    const std::string& cmd = script[i];
    auto count = [&](size_t from) { return std::stol(cmd.substr(from)); };
    if (cmd.rfind("./SKIP ", 0) == 0) {
      for (long n = count(7); n > 0 && at < source.size(); --n) out.push_back(source[at++]);
    } else if (cmd.rfind("./DELETE ", 0) == 0) {
      for (long n = count(9); n > 0 && at < source.size(); --n) ++at;
    } else if (cmd.rfind("./INSERTEOF", 0) == 0) {
      out.insert(out.end(), script.begin() + static_cast<long>(i) + 1, script.end());
      return out;
    } else if (cmd.rfind("./INSERT ", 0) == 0) {
      for (long n = count(9); n > 0 && i + 1 < script.size(); --n) out.push_back(script[++i]);
    } else {
      ADD_FAILURE() << "not a command: " << cmd;
    }
  }
  while (at < source.size()) out.push_back(source[at++]);
  return out;
}

std::string join(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST(RandomEdits, ScriptRebuildsTheTarget) {
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // A small vocabulary, so that lines repeat and runs agree in many places.
  const Lines words = {"", "a", "b", "c", "d", "{", "}", "x = 1;", "return;"};
  Compare cmp;
  for (int round = 0; round < 300; ++round) {
    Lines source;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) source.push_back(words[rng() % words.size()]);
    Lines target;
    for (size_t i = 0; i <= source.size(); ++i) {
      int op = static_cast<int>(rng() % 10);
      if (op == 0) target.push_back(words[rng() % words.size()]);  // insert
      if (i == source.size()) break;
      if (op == 1) continue;                                         // delete
      if (op == 2) target.push_back(words[rng() % words.size()]);    // replace
      else target.push_back(source[i]);
    }
    int threshold = 1 + static_cast<int>(rng() % 5);
    Compared r = cmp.run(join(source), join(target), opts("", threshold));
    ASSERT_EQ(r.outcome, varix::Outcome::done);
    ASSERT_EQ(apply_script(source, r.script), target)
        << "round " << round << ", threshold " << threshold << "\nsource:\n" << join(source)
        << "target:\n" << join(target) << "script:\n" << join(r.script);
    if (source == target) {
      EXPECT_TRUE(r.script.empty());
    }
  }
}

}  // namespace
