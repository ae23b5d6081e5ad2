// unified_diff_test.cpp - unified differences: the exact text, shortest
// scripts, and round trips through the system's own `patch` and `diff`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"
#include "varix/unified_diff.h"

namespace {

using varix::DiffOptions;
using varix::DiffText;
using varix::LineChange;
using varix::split_lines;

// ---- The exact text ---------------------------------------------------------

struct Case {
  const char* what;
  std::string old_text, new_text;
  // The number of unchanged lines shown on each side of a change; SIZE_MAX checks that a context
  // longer than the text is cut at its ends.
  size_t context;
  std::string expected;  // after the two label lines; empty: no difference
};

TEST(UnifiedDiff, WritesTheFormatLineForLine) {
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const std::string sixteen = ten + "11\n12\n13\n14\n15\n16\n";
  // This marker follows any written line whose text had no final line feed, whether it is a
  // removed, added or context line.
  const std::string eol = "\\ No newline at end of file\n";
  const std::vector<Case> cases = {
      {"equal texts", ten, ten, 3, ""},
      {"both empty", "", "", 3, ""},
      {"equal without a last line end", "a\nb", "a\nb", 3, ""},
      {"into an empty text", "", "a\nb\n", 3, "@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"down to an empty text", "a\nb\n", "", 3, "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"one line each way", "a\n", "b\n", 3, "@@ -1 +1 @@\n-a\n+b\n"},
      {"the line end alone", "a\n", "a", 3, "@@ -1 +1 @@\n-a\n+a\n" + eol},
      {"no line end on either side", "a\nb", "a\nc", 3,
       "@@ -1,2 +1,2 @@\n a\n-b\n" + eol + "+c\n" + eol},
      {"no line end on a context line", "x\ny", "z\ny", 3, "@@ -1,2 +1,2 @@\n-x\n+z\n y\n" + eol},
      {"a last line added without its end", "a\nb\nc\n", "a\nb\nc\nd", 3,
       "@@ -1,3 +1,4 @@\n a\n b\n c\n+d\n" + eol},
      {"context cut by the text's ends", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n", 3,
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"seven lines apart: two hunks", sixteen,
       "1\nB\n3\n4\n5\n6\n7\n8\n9\nJ\n11\n12\n13\n14\n15\n16\n", 3,
       "@@ -1,5 +1,5 @@\n 1\n-2\n+B\n 3\n 4\n 5\n@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+J\n 11\n 12\n 13\n"},
      {"six lines apart: one hunk", sixteen,
       "1\nB\n3\n4\n5\n6\n7\n8\nI\n10\n11\n12\n13\n14\n15\n16\n", 3,
       "@@ -1,12 +1,12 @@\n 1\n-2\n+B\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+I\n 10\n 11\n 12\n"},
      {"-U0 insertion", "a\nb\nc\n", "a\nb\nX\nc\n", 0, "@@ -2,0 +3 @@\n+X\n"},
      {"-U0 deletion", "a\nb\nc\n", "a\nc\n", 0, "@@ -2 +1,0 @@\n-b\n"},
      {"-U0 insertion at the start", "a\nb\nc\n", "X\na\nb\nc\n", 0, "@@ -0,0 +1 @@\n+X\n"},
      {"-U0 deletion at the start", "a\nb\nc\n", "b\nc\n", 0, "@@ -1 +0,0 @@\n-a\n"},
      {"-U1", "a\nb\nc\nd\ne\n", "a\nb\nC\nd\ne\n", 1, "@@ -2,3 +2,3 @@\n b\n-c\n+C\n d\n"},
      {"-U2: four lines apart, one hunk", "a\nb\nc\nd\ne\nf\n", "A\nb\nc\nd\ne\nF\n", 2,
       "@@ -1,6 +1,6 @@\n-a\n+A\n b\n c\n d\n e\n-f\n+F\n"},
      {"-U1: four lines apart, two hunks", "a\nb\nc\nd\ne\nf\n", "A\nb\nc\nd\ne\nF\n", 1,
       "@@ -1,2 +1,2 @@\n-a\n+A\n b\n@@ -5,2 +5,2 @@\n e\n-f\n+F\n"},
      {"context larger than any text", "a\nb\nc\n", "a\nB\nc\n", SIZE_MAX,
       "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"a block added after a like one shows as added after it", "f\n{\n}\n\ng\n{\n}\n",
       "f\n{\n}\n\nh\n{\n}\n\ng\n{\n}\n", 3,
       "@@ -2,6 +2,10 @@\n {\n }\n \n+h\n+{\n+}\n+\n g\n {\n }\n"},
      {"a repeated block taken out: the later one", "a\nb\na\nb\n", "a\nb\n", 3,
       "@@ -1,4 +1,2 @@\n a\n b\n-a\n-b\n"},
      {"CR LF lines keep their CR", "a\r\nb\r\n", "a\r\nc\r\n", 3,
       "@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
      {"lines that look like the format's own", "--- x\n+++ y\n", "@@ -1 +1 @@\n+++ y\n", 3,
       "@@ -1,2 +1,2 @@\n---- x\n+@@ -1 +1 @@\n +++ y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    // The sink is a context pointer plus a callback, so every piece the writer emits is appended
    // to `out` in order.
    varix::DiffSink sink{&out, [](void* ctx, const char* data, size_t len) {
                           static_cast<std::string*>(ctx)->append(data, len);
                         }};
    DiffOptions o;
    o.context = c.context;
    bool differs = varix::write_unified_diff(split_lines(c.old_text), split_lines(c.new_text),
                                             "a.c\t1.0.3", "a.c\t(working file)", o, sink);
    // The return value is true exactly when something was written, which matches the cases whose
    // expected text is non-empty.
    EXPECT_EQ(differs, !c.expected.empty());
    EXPECT_EQ(out, c.expected.empty() ? "" : "--- a.c\t1.0.3\n+++ a.c\t(working file)\n" + c.expected);
  }
}

// Only LF splits lines, so a CR stays in its line. "\n" is one empty, ended line, and "" has no
// lines at all.
TEST(UnifiedDiff, SplitsLinesAtLineFeedsOnly) {
  DiffText t = split_lines("a\r\n\nb");
  ASSERT_EQ(t.lines.size(), 3u);
  EXPECT_EQ(t.lines[0], "a\r");
  EXPECT_EQ(t.lines[1], "");
  EXPECT_EQ(t.lines[2], "b");
  EXPECT_FALSE(t.last_line_ended);
  t = split_lines("\n");
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_TRUE(t.last_line_ended);
  EXPECT_TRUE(split_lines("").lines.empty());
}

// ---- Shortest scripts ---------------------------------------------------------

// A line as the comparison sees it: a last line without its line end
// differs from the same text with one.
std::string key(const DiffText& t, size_t i) {
  // The marker holds a line feed, which no split line can contain, so it can never match a real
  // line's text.
  std::string k(t.lines[i]);
  if (i + 1 == t.lines.size() && !t.last_line_ended) k += "\n(no line end)";
  return k;
}

std::vector<std::string> keys(const DiffText& t) {
  std::vector<std::string> v;
  for (size_t i = 0; i < t.lines.size(); ++i) v.push_back(key(t, i));
  return v;
}

// The old text's lines with the changes made, taking new lines from `b`.
std::vector<std::string> apply(const DiffText& a, const DiffText& b, const std::vector<LineChange>& changes) {
  std::vector<std::string> out;
  size_t i = 0;
  for (const LineChange& c : changes) {
    EXPECT_TRUE(c.old_begin < c.old_end || c.new_begin < c.new_end);
    EXPECT_GE(c.old_begin, i);
    for (; i < c.old_begin; ++i) out.push_back(key(a, i));
    for (size_t j = c.new_begin; j < c.new_end; ++j) out.push_back(key(b, j));
    i = c.old_end;
  }
  for (; i < a.lines.size(); ++i) out.push_back(key(a, i));
  return out;
}

// The script's cost: deleted old lines plus inserted new lines.
size_t script_length(const std::vector<LineChange>& changes) {
  size_t n = 0;
  for (const LineChange& c : changes) n += (c.old_end - c.old_begin) + (c.new_end - c.new_begin);
  return n;
}

// Lines deleted plus inserted by a shortest script, by the quadratic table.
size_t shortest_length(const DiffText& a, const DiffText& b) {
  const std::vector<std::string> x = keys(a), y = keys(b);
  const size_t n = x.size(), m = y.size();
  std::vector<std::vector<size_t>> lcs(n + 1, std::vector<size_t>(m + 1, 0));
  // `i-- > 0` lets the unsigned index run from n-1 down to 0 without wrapping.
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      lcs[i][j] = x[i] == y[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  return n + m - 2 * lcs[0][0];
}

// Up to 24 lines from the pool, and one non-empty text in four loses its final line feed, so that
// case is covered.
std::string random_small_text(std::mt19937& rng, const std::vector<std::string>& pool) {
  std::string s;
  size_t n = rng() % 25;
  for (size_t i = 0; i < n; ++i) s += pool[rng() % pool.size()] + "\n";
  if (!s.empty() && rng() % 4 == 0) s.pop_back();
  return s;
}

// The fixed seed is printed so a failing round can be replayed. The rounds cycle through pools of
// 1, 2, 3 and 6 lines, so small pools give many repeated lines.
TEST(UnifiedDiff, ScriptsAreShortestAndCorrect) {
  const unsigned seed = 13122026;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const std::vector<std::vector<std::string>> pools = {{"a"}, {"a", "b"}, {"a", "b", "c"}, {"a", "b", "c", "d", "e", "f"}};
  for (int round = 0; round < 20000; ++round) {
    const auto& pool = pools[round % pools.size()];
    const std::string as = random_small_text(rng, pool), bs = random_small_text(rng, pool);
    const DiffText a = split_lines(as), b = split_lines(bs);
    SCOPED_TRACE("round " + std::to_string(round) + " old '" + as + "' new '" + bs + "'");
    const auto changes = varix::compare_texts(a, b);
    ASSERT_EQ(apply(a, b, changes), keys(b));
    ASSERT_EQ(script_length(changes), shortest_length(a, b));
    // Strictly less-than means at least one unchanged old line lies between consecutive changes,
    // so changes that touch must come back merged.
    for (size_t k = 1; k < changes.size(); ++k) ASSERT_LT(changes[k - 1].old_end, changes[k].old_begin);
    // A split that gives up at once still gives a correct script.
    DiffOptions hasty;
    // A cost limit of 1 to 3 gives up on a shortest split; the rough script must still rebuild b
    // and can never be shorter than the shortest one.
    hasty.cost_limit = 1 + rng() % 3;
    const auto rough = varix::compare_texts(a, b, hasty);
    ASSERT_EQ(apply(a, b, rough), keys(b));
    ASSERT_GE(script_length(rough), script_length(changes));
  }
}

// ---- Large texts ---------------------------------------------------------------

struct Measured {
  size_t length;  // lines deleted plus inserted
  varix::DiffStats stats;
};

// Every line gets its line feed, so the last line is always ended; default options are used, and
// counters are gathered into m.stats.
Measured measure(const std::vector<std::string>& a_lines, const std::vector<std::string>& b_lines) {
  std::string as, bs;
  for (auto& l : a_lines) as += l + "\n";
  for (auto& l : b_lines) bs += l + "\n";
  const DiffText a = split_lines(as), b = split_lines(bs);
  Measured m;
  const auto changes = varix::compare_texts(a, b, {}, &m.stats);
  EXPECT_EQ(apply(a, b, changes), keys(b));
  m.length = script_length(changes);
  return m;
}

// Lines of a C-like file: few distinct ones, many repeated.
std::vector<std::string> repetitive_file(std::mt19937& rng, size_t n) {
  static const std::vector<std::string> pool = {"}", "", "{", "\treturn 0;", "\tbreak;", "#endif", "\t}", "else"};
  std::vector<std::string> v;
  for (size_t i = 0; i < n; ++i) v.push_back(pool[rng() % pool.size()]);
  return v;
}

// Even-numbered edits insert a line and odd-numbered ones delete one, each at a random place in
// the current b. Each edit adds at most one line to a shortest script, so the result is at most
// 20, less where edits cancel. The work bound is 4·n·21 = 16.8 million steps plus compares.
TEST(UnifiedDiff, FewChangesInALargeTextCostLinearTime) {
  const unsigned seed = 20261214;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const size_t n = 200000;
  const std::vector<std::string> a = repetitive_file(rng, n);
  std::vector<std::string> b = a;
  const int edits = 20;
  for (int e = 0; e < edits; ++e) {
    size_t at = rng() % b.size();
    if (e % 2) b.erase(b.begin() + at);
    else b.insert(b.begin() + at, a[rng() % a.size()]);
  }
  const Measured m = measure(a, b);
  std::printf("lines %zu, script %zu lines, %llu diagonal steps, %llu compares\n", n, m.length,
              static_cast<unsigned long long>(m.stats.steps), static_cast<unsigned long long>(m.stats.compares));
  EXPECT_LE(m.length, static_cast<size_t>(edits));
  // O((N + M) D) with D at most 20, far below the (N + M)^2 / 4 of a table.
  const uint64_t work = m.stats.steps + m.stats.compares;
  EXPECT_LT(work, uint64_t{2} * n * 2 * (edits + 1));
}

TEST(UnifiedDiff, OneRepeatedLineGivesAShortestScript) {
  // The three x at 70000 to 70002 are removed, then y goes in at 10, 50000 and 99000 (places in
  // the current b), then an x at 20000. With only "x" in the old text, every line looks alike to
  // the comparison.
  std::vector<std::string> a(100000, "x"), b = a;
  b.erase(b.begin() + 70000, b.begin() + 70003);
  for (size_t at : {10u, 50000u, 99000u}) b.insert(b.begin() + at, "y");
  b.insert(b.begin() + 20000, "x");
  // 3 deleted x, 1 inserted x: 2 x fewer, 3 y more.
  const Measured m = measure(a, b);
  EXPECT_EQ(m.length, 5u);
  EXPECT_LT(m.stats.steps + m.stats.compares, uint64_t{20} * a.size());
}

TEST(UnifiedDiff, TextsThatDifferThroughoutStayBelowQuadraticTime) {
  const unsigned seed = 20261215;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const size_t n = 20000;
  std::vector<std::string> a, b;
  // The comma operator fills both texts in one statement, each line independently "a" or "b".
  for (size_t i = 0; i < n; ++i) a.push_back(rng() % 2 ? "a" : "b"), b.push_back(rng() % 2 ? "a" : "b");
  const Measured m = measure(a, b);
  std::printf("script %zu lines, %llu diagonal steps, %llu compares\n", m.length,
              static_cast<unsigned long long>(m.stats.steps), static_cast<unsigned long long>(m.stats.compares));
  const uint64_t work = m.stats.steps + m.stats.compares;
  // A shortest script would take some (N + M)^2 / 10 here.
  EXPECT_LT(work, uint64_t{n} * n / 2);
  EXPECT_LT(m.length, n * 2 / 5);  // still short: about 0.38 n is the shortest
}

// ---- Round trips through patch and diff ---------------------------------------

std::string find_program(const std::string& name) {
  // PATH is split at ':' and "/usr/bin:/bin" is used when it is unset. Empty entries are skipped,
  // the current directory is not tried, and "" means not found. The `<=` lets the entry after the
  // last colon be visited.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    std::error_code ec;
    if (end > start && std::filesystem::is_regular_file(candidate, ec)) return candidate;
    start = end + 1;
  }
  return "";
}

// One line in three comes from lines that mimic the diff format, blanks or bare CRs. Otherwise the
// length is up to 299 one time in five, else up to 11: 80% a to d, 8% space, 4% tab, 3% CR and 5%
// any byte.
std::string random_line(std::mt19937& rng) {
  static const std::vector<std::string> odd = {"", "}", "{", "--- a", "+++ b", "@@ -1 +1 @@", " ", "-", "+",
                                               "\\ No newline at end of file", "\t", "a\r", "\r"};
  if (rng() % 3 == 0) return odd[rng() % odd.size()];
  std::string line;
  size_t len = rng() % 5 == 0 ? rng() % 300 : rng() % 12;
  for (size_t i = 0; i < len; ++i) {
    unsigned pick = rng() % 100;
    if (pick < 80) line += static_cast<char>('a' + rng() % 4);
    else if (pick < 88) line += ' ';
    else if (pick < 92) line += '\t';
    else if (pick < 95) line += '\r';
    else {
      char c = static_cast<char>(rng() % 256);  // any byte, NUL included
      // A line feed would split the line in two, so it is replaced.
      line += c == '\n' ? 'n' : c;
    }
  }
  return line;
}

// Zero to five edits, each 1 to 4 lines long at a place from 0 to the current size. Deletes clamp
// both ends to the size, changes past the end touch nothing, and copies add repeated lines.
std::vector<std::string> edited(std::vector<std::string> v, std::mt19937& rng) {
  const int edits = static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    size_t at = v.empty() ? 0 : rng() % (v.size() + 1);
    size_t len = 1 + rng() % 4;
    switch (rng() % 4) {
      case 0:  // delete
        v.erase(v.begin() + std::min(at, v.size()), v.begin() + std::min(at + len, v.size()));
        break;
      case 1:  // insert new lines
        for (size_t k = 0; k < len; ++k) v.insert(v.begin() + at, random_line(rng));
        break;
      case 2:  // change
        for (size_t k = at; k < std::min(at + len, v.size()); ++k) v[k] = random_line(rng);
        break;
      default:  // copy a block elsewhere: repeated lines
        if (!v.empty()) {
          size_t from = rng() % v.size();
          std::vector<std::string> block(v.begin() + from, v.begin() + std::min(from + len, v.size()));
          v.insert(v.begin() + std::min(at, v.size()), block.begin(), block.end());
        }
    }
  }
  return v;
}

// Without a last line end, the final line feed is dropped; an empty list gives "" either way.
std::string joined(const std::vector<std::string>& v, bool last_ended) {
  std::string s;
  for (auto& l : v) s += l + "\n";
  if (!last_ended && !s.empty()) s.pop_back();
  return s;
}

// Texts are compared and patched in batches: one run of `diff -r` and one of
// `patch` serve a whole folder of them (a program started from a sanitizer
// build is slow to start).
TEST(UnifiedDiff, PatchRebuildsTheNewTextAndDiffAgreesOnEquality) {
  const std::string patch = find_program("patch"), diff = find_program("diff");
  ASSERT_FALSE(patch.empty()) << "GNU patch is needed (scripts/deps.sh installs it)";
  ASSERT_FALSE(diff.empty()) << "diff is needed (scripts/deps.sh installs it)";
  const unsigned seed = 20261216;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  // That makes 360 texts; the last check expects more than 240 of them to differ, so the round
  // trip is not mostly trivial.
  const int batches = 6, per_batch = 60;
  int differing = 0;
  for (int batch = 0; batch < batches; ++batch) {
    const std::string dir = plat_test::make_temp_dir("unified_diff");
    const std::string old_dir = dir + "/old", new_dir = dir + "/new", work = dir + "/work";
    for (const std::string& d : {old_dir, new_dir, work}) std::filesystem::create_directory(d);
    std::string all;                       // every text's differences, one after the other
    std::vector<std::string> names, wanted;
    std::vector<bool> ours_differ;
    for (int t = 0; t < per_batch; ++t) {
      std::vector<std::string> a_lines;
      // One old text in eight is empty; a third of its lines are "x" to make repeats.
      const size_t n = rng() % 8 == 0 ? 0 : rng() % 60;
      for (size_t i = 0; i < n; ++i) a_lines.push_back(rng() % 3 ? random_line(rng) : std::string("x"));
      const bool a_ended = rng() % 4 != 0;
      // One text in six keeps its lines, and one in five flips the final line end, so pairs of
      // equal texts occur too.
      const std::vector<std::string> b_lines = rng() % 6 == 0 ? a_lines : edited(a_lines, rng);
      const bool b_ended = rng() % 5 == 0 ? !a_ended : a_ended;
      const std::string a = joined(a_lines, a_ended), b = joined(b_lines, b_ended);
      DiffOptions o;
      o.context = rng() % 5;
      // One text in four is written with a limited cost, so rough scripts also go through patch.
      if (rng() % 4 == 0) o.cost_limit = 1 + rng() % 4;
      const std::string name = "f" + std::to_string(t);
      // With -p0 and -d work, patch finds the file by the label's name before the tab.
      const std::string d = varix::unified_diff(split_lines(a), split_lines(b), name + "\t1.0.1",
                                                name + "\t(working file)", o);
      plat_test::write_file(old_dir + "/" + name, a);
      plat_test::write_file(work + "/" + name, a);
      plat_test::write_file(new_dir + "/" + name, b);
      plat_test::write_file(dir + "/" + name + ".diff", d);  // for a failure's replay
      ASSERT_EQ(d.empty(), a == b) << name;
      all += d;
      names.push_back(name);
      wanted.push_back(b);
      ours_differ.push_back(!d.empty());
      differing += !d.empty();
    }
    SCOPED_TRACE("batch " + std::to_string(batch) + " in " + dir);

    // diff names exactly the texts we found different.
    plat_test::RunOptions in_dir;
    in_dir.cwd = dir;
    // diff exits 0 when nothing differs, 1 when something does and 2 on trouble, so only 2 fails
    // here.
    const plat_test::Run theirs = plat_test::run_program(diff, {"-r", "-q", "--text", "old", "new"}, in_dir);
    ASSERT_LE(theirs.status, 1) << theirs.err;
    for (size_t t = 0; t < names.size(); ++t) {
      // The text " and " follows the name, so f1 cannot match inside a line about f10.
      const bool listed = theirs.out.find("old/" + names[t] + " and new/" + names[t] + " differ\n") != std::string::npos;
      EXPECT_EQ(listed, ours_differ[t]) << names[t];
    }

    // Applied in place, each hunk where its header says (no offset, no
    // fuzz), the differences turn every old text into its new one.
    plat_test::write_file(dir + "/all.diff", all);
    // --binary keeps CRs as they are, --fuzz=0 forbids fuzz and --force asks no questions. GNU
    // patch reports a "Hunk" only when it moves or fuzzes one, so its absence shows every hunk
    // applied where its header says.
    const plat_test::Run applied = plat_test::run_program(
        patch, {"--binary", "--fuzz=0", "--force", "-p0", "-d", work, "-i", dir + "/all.diff"});
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    ASSERT_EQ(applied.out.find("Hunk"), std::string::npos) << applied.out;
    for (size_t t = 0; t < names.size(); ++t)
      ASSERT_EQ(plat_test::read_file(work + "/" + names[t]), wanted[t]) << names[t];
    std::filesystem::remove_all(dir);
  }
  EXPECT_GT(differing, batches * per_batch * 2 / 3);
}

}  // namespace
