// corrupt_test.cpp - damaged Item Files end cleanly.
//
// Small valid Item Files are copied and damaged at random (header fields,
// link words, names and lengths, truncation, lengths that are no multiple
// of 512, chains that loop), and the built rebin runs on each copy, as a
// report and with -r.  Only exit status 0 or 1 is acceptable: never a
// signal, a sanitizer report or a timeout; a failed run leaves the source
// file as it was, and a report never changes it.  The seed is printed; set
// REBIN_CORRUPT_SEED to replay a run, REBIN_CORRUPT_CASES for more cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "platform/testing/run_program.h"
#include "rebin/tests/fixtures.h"
#include "tests/support/damage.h"

namespace {

constexpr int kBlock = 512;
constexpr int kHead = 12;

unsigned env_number(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// The valid files the damage starts from.
std::vector<std::string> make_bases(const std::string& dir) {
  std::vector<std::string> bases;
  rebin_test::Items items;
  for (int i = 0; i < 14; ++i)
    items.push_back({"it" + std::to_string(i), rebin_test::pattern(static_cast<size_t>(i * 97 % 1300), i)});
  std::string a = dir + "/a.dat";  // long chains, records across block ends
  rebin_test::make_item_file(a, 3, 1, items);
  std::string b = dir + "/b.dat";  // pre-chained spare blocks
  rebin_test::make_item_file(b, 2, 3, {{"x", "1"}, {"yy", "22"}, {"zzz", rebin_test::pattern(600, 3)}});
  std::string c = dir + "/c.dat";  // a free chain after deletes
  rebin_test::make_item_file(c, 5, 1, items);
  int h = open_blk_rw(c.c_str());
  for (int i = 0; i < 14; i += 3) {
    ITEMPOS pos;
    dele_itm(h, &pos, ("it" + std::to_string(i)).c_str());
  }
  clos_blk(h);
  for (const auto& f : {a, b, c}) bases.push_back(plat_test::read_file(f));
  return bases;
}

bool clean_run(const plat_test::Run& r) {
  if (r.status != 0 && r.status != 1) return false;
  for (const char* bad : {"AddressSanitizer", "runtime error", "LeakSanitizer", "Sanitizer"})
    if (r.out.find(bad) != std::string::npos || r.err.find(bad) != std::string::npos) return false;
  return true;
}

TEST(RebinCorruptTest, DamagedFilesEndCleanly) {
  unsigned seed = env_number("REBIN_CORRUPT_SEED", 20240611u);
  unsigned cases = env_number("REBIN_CORRUPT_CASES", 200u);
  std::printf("seed %u, %u cases (REBIN_CORRUPT_SEED, REBIN_CORRUPT_CASES)\n", seed, cases);
  std::string dir = plat_test::make_temp_dir("rebin_corrupt");
  std::vector<std::string> bases = make_bases(dir);
  std::mt19937 rng(seed);
  std::string rebin = plat_test::bin_dir() + "/rebin";
  std::string file = dir + "/case.dat", scratch = dir + "/case.$$$";
  plat_test::RunOptions opts;
  opts.timeout_seconds = 20;
  opts.no_stdin = true;  // a question is answered by the end of input
  int failed_runs = 0;
  for (unsigned n = 0; n < cases; ++n) {
    std::string f = bases[rng() % bases.size()];
    std::string what = "case " + std::to_string(n) + ":";
    int pieces = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < pieces; ++k) tools_test::damage_item_file(&f, &rng, &what);
    SCOPED_TRACE(what);
    plat_test::write_file(file, f);
    std::remove(scratch.c_str());

    plat_test::Run report = plat_test::run_program(rebin, {file}, opts);
    EXPECT_TRUE(clean_run(report)) << "status " << report.status << "\n" << report.out << report.err;
    EXPECT_TRUE(plat_test::read_file(file) == f) << "a report changed the file";

    plat_test::Run resize = plat_test::run_program(rebin, {"-r", file}, opts);
    EXPECT_TRUE(clean_run(resize)) << "status " << resize.status << "\n" << resize.out << resize.err;
    if (resize.status != 0) {
      ++failed_runs;
      EXPECT_TRUE(plat_test::read_file(file) == f) << "a failed resize changed the source";
    }
    if (::testing::Test::HasFailure()) {
      plat_test::write_file(dir + "/failed.dat", f);
      FAIL() << "damaged file kept as " << dir << "/failed.dat";
    }
  }
  std::printf("%d of %u resizes refused the damaged file\n", failed_runs, cases);
}

// A header that claims far more blocks than the file holds, and a chain that
// loops through a block of name bytes without an end: the walk must still
// end within the blocks the file really has.
TEST(RebinCorruptTest, LoopBehindAHeaderClaimingTooManyBlocks) {
  std::string dir = plat_test::make_temp_dir("rebin_loop");
  using tools_test::put32;
  std::string f(3 * kBlock, '\0');
  f[0] = 1;                          // kind: grouped
  put32(&f, 2, 0x7FFFFFFF);          // nblocks, the file has 3
  f[6] = 1;                          // modulo 1
  f[8] = 1;                          // separation 1
  put32(&f, kBlock, 2);              // block 1: next 2
  std::string rec = std::string("\xC1", 1) + std::string(4, '\0');  // "A", length 0
  f.replace(kBlock + kHead, rec.size(), rec);
  for (size_t k = kBlock + kHead + rec.size(); k < 3 * kBlock; ++k) f[k] = 'a';
  put32(&f, 2 * kBlock, 2);          // block 2: next is itself
  put32(&f, 2 * kBlock + 4, 1);
  put32(&f, 2 * kBlock + 8, 0);
  std::string file = dir + "/loop.dat";
  plat_test::write_file(file, f);
  plat_test::RunOptions opts;
  opts.timeout_seconds = 10;
  for (const char* opt : {"-i", "-r"}) {
    plat_test::Run r = plat_test::run_program(plat_test::bin_dir() + "/rebin", {opt, file}, opts);
    EXPECT_EQ(r.status, 1) << opt << "\n" << r.out << r.err;
    EXPECT_TRUE(plat_test::read_file(file) == f);
  }
}

}  // namespace
