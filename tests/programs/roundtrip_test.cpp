// Round trips through the built programs: `varix -o=S a b`, then
// `melda S a c` must rebuild b byte for byte, and `peekvarix S a L` must
// list exactly the lines that go and come.
//
// The text pairs are random (seeded; ROUNDTRIP_SEED and ROUNDTRIP_CASES
// override the defaults) and hold no tab or control character, since the
// script carries those in display form.  A failing case leaves its files
// in a directory named in the failure message, for replay by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace {

using Lines = std::vector<std::string>;  // each with its line feed

std::string prog(const char* name) { return plat_test::bin_dir() + "/" + name; }

std::string join(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

// ---- Random text pairs -----------------------------------------------------

struct Gen {
  std::mt19937 rng;
  explicit Gen(unsigned long seed) : rng(static_cast<std::mt19937::result_type>(seed)) {}

  int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  // A line of printable bytes (and some above 0x7F), with its line feed.
  // Now and then empty, a lookalike of a script command, or long: up to
  // 509 characters, the longest that every tool reads as one line.
  std::string line() {
    switch (below(20)) {
      case 0: return "\n";
      case 1: return "./SKIP 1\n";
      case 2: return "./INSERTEOF\n";
      case 3: return std::string(static_cast<size_t>(400 + below(110)), 'L') + "\n";
      default: break;
    }
    std::string s;
    const int n = below(30);
    for (int i = 0; i < n; ++i) {
      int c = below(100);
      s += c < 95 ? static_cast<char>(0x20 + c) : static_cast<char>(0xA0 + (c - 95) * 10);
    }
    return s + "\n";
  }

  // A pool of lines to draw from: a small pool gives many repeated lines,
  // which is where the look-ahead has to choose.
  Lines pool() {
    Lines p;
    const int n = 1 + below(below(2) ? 5 : 40);
    for (int i = 0; i < n; ++i) p.push_back(line());
    return p;
  }

  Lines text(const Lines& pool, int max_lines) {
    Lines t;
    const int n = below(max_lines + 1);
    for (int i = 0; i < n; ++i) t.push_back(pool[static_cast<size_t>(below(static_cast<int>(pool.size())))]);
    return t;
  }

  // b: a with some runs deleted, inserted or replaced.
  Lines edit(const Lines& a, const Lines& pool) {
    Lines b = a;
    const int edits = below(6);
    for (int e = 0; e < edits; ++e) {
      const size_t at = b.empty() ? 0 : static_cast<size_t>(below(static_cast<int>(b.size()) + 1));
      const size_t del = std::min(b.size() - at, static_cast<size_t>(below(4)));
      b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + del));
      const Lines ins = text(pool, below(2) ? 3 : 0);
      b.insert(b.begin() + static_cast<long>(at), ins.begin(), ins.end());
    }
    return b;
  }
};

// ---- The listing ---------------------------------------------------------------

const std::string legend = "< = Version on disk; > = Version checked in\n";
const std::string separator = std::string(40, '-') + "\n";

// Splits a listing into its removed and added lines (marks taken off) and
// checks its shape: the legend, then groups of an empty line followed by
// either removed lines and perhaps the separator and added lines, or by
// added lines alone.  Returns an empty string or what is wrong.
std::string read_listing(const std::string& listing, Lines& removed, Lines& added) {
  if (listing.compare(0, legend.size(), legend) != 0) return "no legend";
  Lines lines;
  for (size_t p = legend.size(); p < listing.size();) {
    size_t nl = listing.find('\n', p);
    if (nl == std::string::npos) return "last line without line end";
    lines.push_back(listing.substr(p, nl + 1 - p));
    p = nl + 1;
  }
  enum { start, header, removing, adding } state = start;
  bool seen_separator = false;
  for (const auto& l : lines) {
    const bool rem = l.compare(0, 2, "< ") == 0, add = l.compare(0, 2, "> ") == 0;
    if (l == "\n") {
      state = header;
      seen_separator = false;
    } else if (l == separator && state == removing && !seen_separator) {
      state = adding;
      seen_separator = true;
    } else if (rem && (state == header || state == removing) && !seen_separator) {
      removed.push_back(l.substr(2));
      state = removing;
    } else if (add && (state == header || state == adding)) {
      added.push_back(l.substr(2));
      state = adding;
    } else {
      return "unexpected line \"" + l + "\"";
    }
  }
  return "";
}

bool is_subsequence(const Lines& part, const Lines& whole) {
  size_t i = 0;
  for (const auto& l : whole)
    if (i < part.size() && l == part[i]) ++i;
  return i == part.size();
}

std::map<std::string, int> less_lines(const Lines& text, const Lines& taken) {
  std::map<std::string, int> m;
  for (const auto& l : text) ++m[l];
  for (const auto& l : taken)
    if (--m[l] == 0) m.erase(l);
  return m;
}

// ---- The property ------------------------------------------------------------

TEST(RoundTrip, ScriptRebuildsAndListsTheTarget) {
  const unsigned long seed = env_number("ROUNDTRIP_SEED", 20261212);
  const unsigned long cases = env_number("ROUNDTRIP_CASES", 150);
  std::printf("round trip seed %lu, %lu cases\n", seed, cases);
  Gen gen(seed);
  const std::string dir = plat_test::make_temp_dir("roundtrip");
  const std::string a = dir + "/a", b = dir + "/b", s = dir + "/s", c = dir + "/c", l = dir + "/l";
  const char* thresholds[] = {nullptr, nullptr, nullptr, "-r=1", "-r=2", "-r=5"};
  int failures = 0;

  for (unsigned long k = 0; k < cases && failures < 3; ++k) {
    const Lines pool = gen.pool();
    const Lines ta = gen.text(pool, gen.below(4) ? 40 : 4);
    const Lines tb = gen.edit(ta, pool);
    const char* r = thresholds[gen.below(6)];
    plat_test::write_file(a, join(ta));
    plat_test::write_file(b, join(tb));

    std::vector<std::string> vargs = {"-o=" + s, a, b};
    if (r) vargs.insert(vargs.begin(), r);
    const auto v = plat_test::run_program(prog("varix"), vargs);
    const auto m = plat_test::run_program(prog("melda"), {s, a, c});
    const auto p = plat_test::run_program(prog("peekvarix"), {s, a, l});

    std::string wrong;
    Lines removed, added;
    if (v.status != 0 || m.status != 0 || p.status != 0) {
      wrong = "exit statuses " + std::to_string(v.status) + " " + std::to_string(m.status) + " " +
              std::to_string(p.status) + "; " + v.err + m.err + p.err;
    } else if (plat_test::read_file(c) != join(tb)) {
      wrong = "melda did not rebuild the target";
    } else if (std::string e = read_listing(plat_test::read_file(l), removed, added); !e.empty()) {
      wrong = "listing: " + e;
    } else if (!is_subsequence(removed, ta) || !is_subsequence(added, tb)) {
      wrong = "listed lines out of order or not in their files";
    } else if (less_lines(ta, removed) != less_lines(tb, added)) {
      wrong = "what the listing leaves out differs between the two files";
    } else if (ta == tb && !(removed.empty() && added.empty())) {
      wrong = "equal files listed as different";
    }
    if (!wrong.empty()) {
      ++failures;
      const std::string keep = plat_test::make_temp_dir("roundtrip_failure");
      for (const char* f : {"a", "b", "s", "c", "l"})
        std::filesystem::copy_file(dir + "/" + f, keep + "/" + f,
                                   std::filesystem::copy_options::overwrite_existing);
      ADD_FAILURE() << "seed " << seed << " case " << k << (r ? std::string(" ") + r : "") << ": "
                    << wrong << "\n  files kept in " << keep
                    << " (varix " << (r ? std::string(r) + " " : "") << "-o=s a b; melda s a c; "
                    << "peekvarix s a l)";
    }
  }
  std::filesystem::remove_all(dir);
}

// ---- Display form of inserted lines ------------------------------------------------

struct DisplayCase {
  const char* name;
  std::string target_line;  // as in the second file
  std::string rebuilt;      // as melda writes it
};

TEST(RoundTrip, InsertedLinesInDisplayForm) {
  const std::string a500(500, 'a'), a507(507, 'a');
  const std::vector<DisplayCase> cases = {
      {"tab_becomes_eight_spaces", "a\tb\n", "a        b\n"},
      {"first_character_kept", "\tlead\n", "\tlead\n"},
      {"control_characters", "c\x01" "d\x1B" "e\x1A" "f\x7F" "g\n", "c^Ad^[e^Zf^?g\n"},
      {"high_bytes_unchanged", "\xE9\xFF\x80\n", "\xE9\xFF\x80\n"},
      {"carriage_return_inside_kept", "i\rj\n", "i\rj\n"},
      {"line_end_normalised", "k\r\n", "k\n"},
      {"empty_line", "\n", "\n"},
      {"nul_ends_the_line", std::string("x\0y\n", 4), "x\n"},
      {"tab_stops_past_510", a500 + "\t\tb\n", a500 + "        \tb\n"},
      {"caret_stops_past_510", a507 + "\x01\x01\n", a507 + "^A\x01\n"},
  };
  const std::string dir = plat_test::make_temp_dir("display");
  const std::string a = dir + "/a", b = dir + "/b", s = dir + "/s", c = dir + "/c";
  plat_test::write_file(a, "keep\n");
  for (const auto& dc : cases) {
    plat_test::write_file(b, "keep\n" + dc.target_line);
    EXPECT_EQ(plat_test::run_program(prog("varix"), {"-o=" + s, a, b}).status, 0) << dc.name;
    EXPECT_EQ(plat_test::run_program(prog("melda"), {s, a, c}).status, 0) << dc.name;
    EXPECT_EQ(plat_test::read_file(c), "keep\n" + dc.rebuilt) << dc.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
