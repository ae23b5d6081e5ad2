// rounds_test.cpp - a seeded history made by the check-in tool: after each
// round every revision comes back from stowget exactly as it was on disk,
// and stowcheck finds nothing wrong, after every round and every undo.
//
// The seed is printed; HISTORY_ROUNDS_SEED replays a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "history/tests/scene.h"

namespace history_test {
namespace {

std::string random_text(std::mt19937* rng, const std::string& from) {
  // Lines of a small alphabet so that edits meet equal lines; now and then
  // an empty text, a last line without its end, or a long line.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < from.size()) {
    size_t end = from.find('\n', at);
    lines.push_back(from.substr(at, end == std::string::npos ? std::string::npos : end - at + 1));
    at = end == std::string::npos ? from.size() : end + 1;
  }
  if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
  int edits = 1 + static_cast<int>((*rng)() % 4);
  for (int e = 0; e < edits; ++e) {
    size_t pos = lines.empty() ? 0 : (*rng)() % (lines.size() + 1);
    switch ((*rng)() % 4) {
      case 0:
      case 1: {
        std::string line = "line " + std::to_string((*rng)() % 12);
        if ((*rng)() % 10 == 0) line = std::string(600 + (*rng)() % 200, 'x');
        lines.insert(lines.begin() + static_cast<long>(pos), line + "\n");
        break;
      }
      case 2:
        if (!lines.empty()) lines.erase(lines.begin() + static_cast<long>(pos % lines.size()));
        break;
      case 3:
        if (!lines.empty()) lines[pos % lines.size()] = "changed " + std::to_string((*rng)() % 5) + "\n";
        break;
    }
  }
  if ((*rng)() % 15 == 0) lines.clear();
  std::string text;
  for (const auto& l : lines) text += l;
  if (!text.empty() && (*rng)() % 6 == 0) text.pop_back();  // no line end at the end
  return text;
}

TEST(HistoryRoundsTest, EveryRevisionComesBackAndTheFileChecksClean) {
  const char* env = std::getenv("HISTORY_ROUNDS_SEED");
  const unsigned seed = env && *env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20240612u;
  std::printf("seed %u (HISTORY_ROUNDS_SEED)\n", seed);
  std::mt19937 rng(seed);
  Scene s("history_rounds");
  const std::vector<std::string> files = {"A.C", "B.H", "C.TXT"};
  // model[file] = the text of each stored revision of version 1.0
  std::map<std::string, std::vector<std::string>> model;
  std::map<std::string, std::string> disk;
  uint32_t clock = 1600000000;
  for (const auto& f : files) {
    disk[f] = "line 1\nline 2\n";
    s.put(f, disk[f], clock);
  }
  s.stower({"-v1.0", s.project, "A.C", "B.H", "C.TXT"});
  for (const auto& f : files) model[f].push_back(disk[f]);

  auto check_all = [&](const std::string& when) {
    SCOPED_TRACE(when);
    plat_test::Run c = s.run("stowcheck", {s.project});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    for (const auto& [f, revs] : model)
      for (size_t r = 0; r < revs.size(); ++r) {
        plat_test::Run g = s.run("stowget", {s.project, f, "1.0." + std::to_string(r)});
        EXPECT_EQ(g.status, 0) << f << " " << r << g.err;
        EXPECT_TRUE(g.out == revs[r]) << f << " revision " << r << " differs";
      }
  };
  check_all("after -v");

  for (int round = 1; round <= 14 && !::testing::Test::HasFailure(); ++round) {
    clock += 60;
    auto saved_model = model;
    std::vector<std::string> changed;
    for (const auto& f : files) {
      if (rng() % 3 == 0) continue;
      std::string text = random_text(&rng, disk[f]);
      disk[f] = text;
      s.put(f, text, clock);
      model[f].push_back(text);
      changed.push_back(f);
    }
    if (rng() % 2)
      s.stower({"-c", s.project}, "round " + std::to_string(round) + "\n");
    else
      s.stower({"-i", s.project});
    check_all("round " + std::to_string(round));
    if (rng() % 4 == 0) {
      s.stower({"-s", s.project}, "set of round " + std::to_string(round) + "\n");
      check_all("set after round " + std::to_string(round));
    } else if (!changed.empty() && rng() % 3 == 0) {
      s.stower({"-u", s.project}, "y");
      model = saved_model;
      check_all("undo of round " + std::to_string(round));
      // The files on disk keep their new stamps: stored again by the next run.
      s.stower({"-i", s.project});
      for (const auto& f : changed) model[f].push_back(disk[f]);
      check_all("store again after undo of round " + std::to_string(round));
    }
  }
}

}  // namespace
}  // namespace history_test
