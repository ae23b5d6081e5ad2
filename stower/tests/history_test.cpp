// A seeded history: a few files edited at random over many rounds, checked
// in after each; then every stored revision is rebuilt with the real
// melda down the chain of scripts and compared with what the disk held at
// that round (read as text: CR LF as LF, ending at a 0x1A).
//
// STOWER_SEED=n replays one history.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>

#include "project/records.h"
#include "stower/tests/stower_fixture.h"

namespace {

using stower_fixture::Project;

std::string as_stored(const std::string& bytes) {
  std::string t;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1A') break;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    t += bytes[i];
  }
  return t;
}

struct Generator {
  std::mt19937 rng;

  unsigned pick(unsigned n) { return static_cast<unsigned>(rng() % n); }

  // A line without its end: words, tabs, control characters, a lone CR
  // inside, now and then longer than the 511-byte pieces.
  std::string line() {
    static const char* words[] = {"int", "x", "=", "0;", "return", "{", "}", "if", "(a)", "//"};
    std::string s;
    if (pick(12) == 0) return std::string(500 + pick(40), 'L') + "\tend";
    if (pick(6) == 0) s += '\t';
    int n = static_cast<int>(pick(6));
    for (int i = 0; i < n; ++i) {
      s += words[pick(10)];
      switch (pick(10)) {
        case 0: s += '\t'; break;
        case 1: s += '\x01'; break;
        case 2: s += "\r."; break;  // a lone CR, never in front of a line end
        case 3: s += '\x7f'; break;
        default: s += ' '; break;
      }
    }
    return s;
  }

  // Edits one file's lines in place: changes, insertions, deletions.
  void edit(std::vector<std::string>& lines) {
    int edits = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < edits; ++i) {
      unsigned at = lines.empty() ? 0 : pick(static_cast<unsigned>(lines.size()) + 1);
      switch (pick(4)) {
        case 0:
          if (at < lines.size()) lines[at] = line();
          break;
        case 1:
          if (at < lines.size()) lines.erase(lines.begin() + at);
          break;
        default: lines.insert(lines.begin() + std::min<size_t>(at, lines.size()), line()); break;
      }
    }
    if (pick(15) == 0) lines.clear();  // emptied
  }

  // The file's bytes: LF or CR LF ends, sometimes no last line end,
  // sometimes a Ctrl+Z at the very end.
  std::string bytes(const std::vector<std::string>& lines) {
    const bool crlf = pick(4) == 0;
    std::string s;
    for (const auto& l : lines) s += l + (crlf ? "\r\n" : "\n");
    if (!s.empty() && pick(5) == 0) s.erase(s.size() - (crlf ? 2 : 1));
    if (pick(6) == 0) s += '\x1A';
    return s;
  }
};

TEST(History, EveryRevisionRebuildsExactly) {
  unsigned seed = std::random_device{}();
  if (const char* s = std::getenv("STOWER_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  SCOPED_TRACE("STOWER_SEED=" + std::to_string(seed));
  Generator gen{std::mt19937(seed)};
  Project p("history");
  const std::vector<std::string> names = {"main.c", "tabs.h", "crlf.txt", "small"};
  std::map<std::string, std::vector<std::string>> lines;
  std::map<std::string, std::vector<std::string>> texts;  // by revision: the text as stored
  for (const auto& n : names) {
    for (int i = 0; i < 5; ++i) lines[n].push_back(gen.line());
    std::string b = gen.bytes(lines[n]);
    p.put(n, b);
    texts[n].push_back(as_stored(b));
  }
  auto run = p.stower({"-v1.0", "PROJ", "main.c", "tabs.h", "crlf.txt", "small"});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::regex added("File '([^']*)' added at 1\\.0\\.([0-9]+)\n");
  const int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, std::string> now;
    for (const auto& n : names) {
      if (gen.pick(3) != 0) continue;
      gen.edit(lines[n]);
      now[n] = gen.bytes(lines[n]);
      p.put(n, now[n]);
    }
    run = p.stower({"-i", "PROJ"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.err.find("Skipping"), std::string::npos) << run.err;
    for (std::sregex_iterator it(run.err.begin(), run.err.end(), added), end; it != end; ++it) {
      const std::string name = (*it)[1];
      ASSERT_EQ(std::stoul((*it)[2]), texts[name].size()) << run.err;
      texts[name].push_back(as_stored(now.at(name)));
    }
  }

  // Rebuild every revision with melda, newest text first, then down the chain.
  const auto items = p.items();
  const std::string melda = stower_fixture::bin("melda");
  for (const auto& n : names) {
    const int top = static_cast<int>(texts[n].size()) - 1;
    const std::string& newest = items.at(records::record_key(n, 1, 0, top));
    ASSERT_EQ(newest[5], 'F');
    ASSERT_EQ(newest.substr(6), texts[n][top]) << n;
    plat_test::write_file(p.path("cur"), newest.substr(6));
    for (int r = top - 1; r >= 0; --r) {
      const std::string& body = items.at(records::record_key(n, 1, 0, r));
      ASSERT_EQ(body[5], 'S') << n << " " << r;
      plat_test::write_file(p.path("script"), body.substr(6));
      auto m = plat_test::run_program(melda, {p.path("script"), p.path("cur"), p.path("older")});
      ASSERT_EQ(m.status, 0) << m.err;
      const std::string older = plat_test::read_file(p.path("older"));
      ASSERT_EQ(older, texts[n][r]) << n << " revision " << r;
      plat_test::write_file(p.path("cur"), older);
    }
  }
}

}  // namespace
