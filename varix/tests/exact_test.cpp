// exact_test.cpp - VARIX -x: the script rebuilds the target byte for byte.
//
// A seeded round trip over arbitrary texts: lines of 1 to 2,000 bytes with
// tabs, control characters (lone CRs and the odd 0x1A included), LF or
// CR LF ends, a last line with or without its end.  Each target is made
// from its source by deleting, inserting and changing lines, so that the
// scripts hold every kind of command.  What the script gives when applied
// must be the target as the tools read text (CR LF as LF, a 0x1A ending
// it); the applier in memory does what MELDA does, and MELDA itself
// applies a share of the scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "script/apply_memory.h"
#include "platform/testing/run_program.h"
#include "varix/varix.h"

namespace {

std::string random_line(std::mt19937& rng) {
  static const std::vector<int> lengths = {1, 3, 8, 40, 200, 509, 510, 511, 512, 1022, 1023, 2000};
  size_t len = rng() % 4 == 0 ? static_cast<size_t>(lengths[rng() % lengths.size()]) : 1 + rng() % 60;
  std::string line;
  for (size_t i = 0; i < len; ++i) {
    unsigned pick = rng() % 100;
    if (pick < 70) line += static_cast<char>('a' + rng() % 26);
    else if (pick < 80) line += ' ';
    else if (pick < 88) line += '\t';
    else if (pick < 92) line += '\r';
    else if (pick < 93 && rng() % 8 == 0) line += '\x1A';
    else if (pick < 98) {
      char c = static_cast<char>(1 + rng() % 31);  // a control character; 0x1A above, NUL never
      line += c == '\x1A' ? '\x02' : c;
    }
    else line += '\x7F';
  }
  return line;
}

std::string join(const std::vector<std::string>& lines, std::mt19937& rng, bool crlf) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || rng() % 2) text += crlf || rng() % 10 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// The text as MELDA and the appliers read it.
std::string as_read(const std::string& bytes) {
  std::string text;
  script::TextPieces pieces(bytes);
  script::Line line;
  while (pieces.next(line)) text.append(line.text, line.len);
  return text;
}

int varix(std::vector<std::string> args, std::string* err) {
  args.insert(args.begin(), "varix");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  int status = varix_run(static_cast<int>(args.size()), argv.data());
  *err = testing::internal::GetCapturedStderr();
  return status;
}

TEST(VarixExact, ScriptRebuildsAnyTextByteForByte) {
  const unsigned seed = 20261213;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const std::string dir = plat_test::make_temp_dir("varix_exact");
  const std::string a = dir + "/a", b = dir + "/b", s = dir + "/s", out = dir + "/out";
  for (int round = 0; round < 250; ++round) {
    std::vector<std::string> source(rng() % 30);
    for (auto& line : source) line = random_line(rng);
    std::vector<std::string> target;
    for (const auto& line : source) {
      unsigned edit = rng() % 10;
      if (edit == 0) continue;                          // deleted
      if (edit == 1) target.push_back(random_line(rng));  // changed
      else target.push_back(line);
      if (edit == 2) target.push_back(random_line(rng));  // inserted after
    }
    if (rng() % 5 == 0) target.push_back(random_line(rng));
    plat_test::write_file(a, join(source, rng, rng() % 4 == 0));
    plat_test::write_file(b, join(target, rng, rng() % 4 == 0));
    SCOPED_TRACE("round " + std::to_string(round));
    std::string err;
    ASSERT_EQ(varix({"-x", "-o=" + s, a, b}, &err), 0) << err;
    const std::string script = plat_test::read_file(s);
    const std::string want = as_read(plat_test::read_file(b));
    ASSERT_EQ(script::apply_in_memory(script, plat_test::read_file(a)), want);
    if (round % 25 == 0) {
      plat_test::Run r = plat_test::run_program(plat_test::bin_dir() + "/melda", {s, a, out});
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(plat_test::read_file(out), want);
    }
  }
}

// Lines that agree stay commands, not text: the script of a small change
// to a text of tabs and CR LF ends is the change alone, counted as the
// appliers count lines; -c, -i and -t change nothing under -x.
TEST(VarixExact, ScriptOfASmallChange) {
  const std::string dir = plat_test::make_temp_dir("varix_exact_small");
  const std::string a = dir + "/a", b = dir + "/b", s = dir + "/s";
  plat_test::write_file(a, "x\r\n\tone\r\n" + std::string(510, 'L') + "\r\nend\r\n");
  plat_test::write_file(b, "x\n\tone\n" + std::string(510, 'L') + "\n\tTWO\x01\nend");
  for (const char* sw : {"-x", "-X", "-xi"}) {
    std::string err;
    ASSERT_EQ(varix({sw, "-c", "-o=" + s, a, b}, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(plat_test::read_file(s), "./SKIP 3\n./DELETE 1\n./INSERTEOF\n\tTWO\x01\nend") << sw;
  }
}

}  // namespace
