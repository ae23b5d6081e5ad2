// damage_test.cpp - stowcheck names each damage of a table, and damaged
// Project Files (the Item File corrupter's) end every history tool with a
// documented status: never a crash, a sanitizer report or an endless walk,
// and the file is never changed.  The corrupter's seed is printed;
// HISTORY_CORRUPT_SEED replays a run, HISTORY_CORRUPT_CASES sets how many.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>

#include "blockstore/blockstore.h"
#include "history/tests/scene.h"
#include "project/records.h"
#include "tests/support/damage.h"

namespace history_test {
namespace {

constexpr uint32_t kT0 = 1700000000;

// A.C in revisions 0..3 (the last run's journal keeps saved copies), B.C,
// a comment and a set.
void base_project(Scene* s) {
  s->put("A.C", "alpha\nbeta\n", kT0);
  s->put("B.C", "bee\n", kT0);
  s->stower({"-v1.0", s->project, "A.C", "B.C"});
  s->put("A.C", "alpha\nbeta\ngamma\n", kT0 + 60);
  s->stower({"-c", s->project}, "two\n");
  s->stower({"-s", s->project}, "a set\n");
  s->put("A.C", "alpha\ngamma\n", kT0 + 120);
  s->stower({"-i", s->project});
  s->put("A.C", "zero\nalpha\ngamma\n", kT0 + 180);
  s->stower({"-i", s->project});
}

// Changes items of the closed Project File in place.
void edit(const std::string& path, const std::function<void(int)>& change) {
  // Opens the Project File for reading and writing and closes it after the change, so each change
  // acts on a closed file; ASSERT_GE here returns only from edit, so on a failed open the change
  // is skipped and the calling test goes on.
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  change(h);
  clos_blk(h);
}

std::string body_of(int h, const std::string& key) {
  std::string b;
  // EXPECT rather than ASSERT: a key that cannot be read records a failure, but the caller still
  // gets a body back and goes on.
  EXPECT_EQ(records::read_body(h, key, &b), 1) << key;
  return b;
}

// Overwrites the one form byte of an item's body; the cases show 'S' reads as a script and 'F' as
// a whole text, so the body must reach past records::kRecForm.
void set_form(int h, const std::string& key, char form) {
  std::string b = body_of(h, key);
  b[records::kRecForm] = form;
  records::write_body(h, key, b);
}

void set_link(std::string* file, int32_t block, int32_t next) {
  // Puts next as a 32-bit value at the byte where that 512-byte block starts, e.g. block 3 at byte
  // 1536, bypassing the records layer.
  tools_test::put32(file, static_cast<size_t>(block) * 512, next);
}

TEST(StowcheckTest, NamesEachDamageOfTheTable) {
  Scene s("stowcheck_table");
  base_project(&s);
  {
    // A baseline check before any damage: five revisions are A.C's 1.0.0 to 1.0.3 plus B.C's
    // 1.0.0, the comment is the -c check-in's and the set is the -s one.
    plat_test::Run clean = s.run("stowcheck", {s.project});
    ASSERT_EQ(clean.status, 0) << clean.out;
    EXPECT_NE(clean.out.find("no problems (1 version, 2 files, 5 revisions, 1 comment, 1 set;"),
              std::string::npos)
        << clean.out;
  }
  // Each case starts again from this copy, so damages never add up from one case to the next.
  const std::string pristine = plat_test::read_file(s.path());
  struct Case {
    const char* name;
    std::function<void(int)> items;                 // through the records layer
    std::function<void(std::string*)> bytes;        // or on the raw blocks
    // A piece of stowcheck's output that must appear, not the whole report.
    const char* says;
  } cases[] = {
      {"missing File Record", [](int h) { records::delete_item(h, "A.C*1.0.1"); }, nullptr,
       "*rev*A.C*1.0: names revision 1, which has no File Record A.C*1.0.1"},
      {"highest revision as a script", [](int h) { set_form(h, "A.C*1.0.3", 'S'); }, nullptr,
       "A.C*1.0.3: the highest revision is not stored whole"},
      {"lower revision whole", [](int h) { set_form(h, "A.C*1.0.1", 'F'); }, nullptr,
       "A.C*1.0.1: a lower revision is not stored as a script"},
      {"script past its source",
       [](int h) { records::write_body(h, "A.C*1.0.2", records::encode_header(kT0, 'S') + "./SKIP 9\n"); },
       nullptr, "A.C*1.0.2: the script runs past the end of revision 3"},
      {"Revision List naming a revision that does not exist",
       [](int h) {
         std::string seven;
         // The Revision List names revisions 0 to 3; appending a 16-bit 7 names one no File Record
         // holds.
         records::put16(&seven, 7);
         records::append_body(h, "*rev*A.C*1.0", seven);
       },
       nullptr, "*rev*A.C*1.0: names revision 7, which has no File Record A.C*1.0.7"},
      {"journal without its saved copy", [](int h) { records::delete_item(h, "*old*A.C*1.0.2"); }, nullptr,
       "*undo*: lists *old*A.C*1.0.2, but the saved copy is missing"},
      {"missing Version Directory", [](int h) { records::delete_item(h, "*dir*1.0"); }, nullptr,
       "*dir*1.0: missing Version Directory"},
      {"an item nothing names", [](int h) { records::write_body(h, "Z.C*1.0.0", "x"); }, nullptr,
       "Z.C*1.0.0: an item that no record names"},
      {"a set member never stored",
       [](int h) {
         std::string b = body_of(h, "set*1.0.0");  // its first member, A.C, gets revision 9
         std::string rev;
         records::put16(&rev, 9);
         // The set's body ends in two member entries, A.C then B.C; stepping back two entries
         // reaches A.C's, and kEntRevision reaches its 2-byte revision inside it.
         b.replace(b.size() - 2 * records::kMemberSize + records::kEntRevision, 2, rev);
         records::write_body(h, "set*1.0.0", b);
       },
       nullptr, "set*1.0.0: member A.C 1.0.9 names a revision that was never stored"},
      {"a block on two chains", nullptr, [](std::string* f) { set_link(f, 1, 2); },
       "group 1 starts at block 2, which lies on a chain already"},
      {"a loop in a chain", nullptr, [](std::string* f) { set_link(f, 3, 3); },
       "block 3 of group 2 links to block 3, which lies on a chain already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat_test::write_file(s.path(), pristine);
    // Item changes go through the records layer on the closed file; byte changes read the whole
    // file, alter it and write it back, and a case may use either.
    if (c.items) edit(s.path(), c.items);
    if (c.bytes) {
      std::string f = plat_test::read_file(s.path());
      c.bytes(&f);
      plat_test::write_file(s.path(), f);
    }
    // Taken after the damage, so the comparison below proves stowcheck itself changed nothing.
    const Snapshot damaged = snapshot(s.path());
    plat_test::Run r = s.run("stowcheck", {s.project});
    // Status 1 is stowcheck's answer for damage found; the clean file gave 0.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("P.PRJ: "), std::string::npos);
    EXPECT_TRUE(snapshot(s.path()) == damaged);
  }
}

// Damage that leaves every record well formed shows only against the
// texts' checksums: each tool that would give such a text out refuses it
// with the damage status, stowcheck names it, and a check-in that would
// build on it changes nothing.  A file without checksums reads as ever.
TEST(ChecksumTest, WrongTextsAreNeverGivenOut) {
  Scene s("checksums");
  base_project(&s);
  const std::string pristine = plat_test::read_file(s.path());
  auto replace = [](int h, const std::string& key, const std::string& from, const std::string& to) {
    std::string b = body_of(h, key);
    // The search starts past the record header so the header bytes can never be the ones changed;
    // ASSERT_NE returns only from this lambda.
    const size_t at = b.find(from, records::kRecHeader);
    ASSERT_NE(at, std::string::npos) << key;
    b.replace(at, from.size(), to);
    records::write_body(h, key, b);
  };
  struct Case {
    const char* name;
    std::function<void(int)> change;
    const char* check_says;  // stowcheck's line
    const char* refused;     // a revision of A.C stowget refuses ("" none)
    bool checkin_refused;    // stower -i of A.C ends with error 24
  } cases[] = {
      {"a byte of the whole text", [&](int h) { replace(h, "A.C*1.0.3", "zero", "zerp"); },
       "A.C*1.0.3: the text does not match its checksum", "1.0.3", true},
      {"a byte of a script's text line", [&](int h) { replace(h, "A.C*1.0.1", "beta", "bexa"); },
       "A.C*1.0.1: the text does not match its checksum", "1.0.1", false},
      {"checksums cut short",
       [](int h) {
         std::string b = body_of(h, "*sums*A.C*1.0");
         // Dropping one byte leaves the last checksum entry incomplete.
         records::write_body(h, "*sums*A.C*1.0", b.substr(0, b.size() - 1));
       },
       "*sums*A.C*1.0: ends in part of an entry", "1.0.0", true},
      {"a checksum of a revision never stored",
       [](int h) { records::append_body(h, "*sums*A.C*1.0", records::encode_sum(9, "x")); },
       "*sums*A.C*1.0: holds a checksum of revision 9, which the Revision List does not name", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat_test::write_file(s.path(), pristine);
    edit(s.path(), c.change);
    const std::string damaged = plat_test::read_file(s.path());
    plat_test::Run check = s.run("stowcheck", {s.project});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find(c.check_says), std::string::npos) << check.out;
    // An empty string marks the case where no stored revision has a wrong text, so no refusal by
    // stowget is expected.
    if (*c.refused) {
      plat_test::Run g = s.run("stowget", {s.project, "A.C", c.refused});
      EXPECT_EQ(g.status, 1) << g.err;
      EXPECT_EQ(g.out, "");
      EXPECT_NE(g.err.find(std::string("revision ") + c.refused + " of 'A.C' cannot be rebuilt: "),
                std::string::npos)
          << g.err;
      // One revision that cannot be rebuilt makes the whole export fail with nothing on standard
      // output.
      plat_test::Run e = s.run("stowexport", {s.project});
      EXPECT_EQ(e.status, 1) << e.err;
      EXPECT_EQ(e.out, "");
    }
    // B.C's records are never touched, so damage to A.C must not stop B.C being read.
    plat_test::Run b = s.run("stowget", {s.project, "B.C", "1.0.0"});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, "bee\n");
    // A new text with a later stamp makes -i store a revision; the file is reset to pristine at
    // the start of each case, so an earlier case's check-in never carries over.
    s.put("A.C", "one more\n", kT0 + 240);
    plat_test::Run in = s.run("stower", {"-i", s.project});
    // Only the script-line case damages 1.0.1, which the new revision does not build on, so that
    // check-in alone goes through and its 1.0.4 reads back.
    if (c.checkin_refused) {
      EXPECT_EQ(in.status, 24) << in.err;
      EXPECT_NE(in.err.find("Project File is damaged, nothing was changed: "), std::string::npos) << in.err;
      EXPECT_TRUE(plat_test::read_file(s.path()) == damaged) << "the refused check-in changed the file";
    } else {
      EXPECT_EQ(in.status, 0) << in.err;
      plat_test::Run g = s.run("stowget", {s.project, "A.C", "1.0.4"});
      EXPECT_EQ(g.out, "one more\n");
    }
  }

  // An older file: no checksums at all.  Everything reads as before, and
  // the next check-in starts to keep them.
  plat_test::write_file(s.path(), pristine);
  // Removing both checksum items makes a file like one written before checksums were kept.
  edit(s.path(), [](int h) {
    records::delete_item(h, "*sums*A.C*1.0");
    records::delete_item(h, "*sums*B.C*1.0");
  });
  plat_test::Run check = s.run("stowcheck", {s.project});
  EXPECT_EQ(check.status, 0) << check.out;
  // All four revisions of A.C, and all five in the file, now lack a checksum, yet the status stays
  // 0.
  EXPECT_NE(check.out.find("note: *rev*A.C*1.0: 4 of 4 revisions have no checksum"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("; 0 of 5 revisions verified by checksum)"), std::string::npos) << check.out;
  plat_test::Run g = s.run("stowget", {s.project, "A.C", "1.0.0"});
  EXPECT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.out, "alpha\nbeta\n");
  s.put("A.C", "one more\n", kT0 + 240);
  s.stower({"-i", s.project});
  check = s.run("stowcheck", {s.project});
  EXPECT_EQ(check.status, 0) << check.out;
  // The new revision 1.0.4 is the only one with a checksum, so 4 of A.C's 5 lack one and 1 of 6 in
  // all is verified.
  EXPECT_NE(check.out.find("note: *rev*A.C*1.0: 4 of 5 revisions have no checksum"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("; 1 of 6 revisions verified by checksum)"), std::string::npos) << check.out;
  // Taken back, the check-in takes its checksum with it.
  s.stower({"-u", s.project}, "y");
  // After -u takes the check-in back, the counts return to 0 of 5.
  check = s.run("stowcheck", {s.project});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("; 0 of 5 revisions verified by checksum)"), std::string::npos) << check.out;
}

bool clean_run(const plat_test::Run& r, const std::set<int>& statuses) {
  // A run passes only with an allowed status and no sanitizer text in either stream; "Sanitizer"
  // alone catches reports the other words miss.
  if (!statuses.count(r.status)) return false;
  for (const char* bad : {"AddressSanitizer", "runtime error", "LeakSanitizer", "Sanitizer"})
    if (r.out.find(bad) != std::string::npos || r.err.find(bad) != std::string::npos) return false;
  return true;
}

unsigned env_number(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  // Unset or empty gives the fallback; a value strtoul cannot read, such as "abc", gives 0.
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

TEST(HistoryCorruptTest, DamagedProjectFilesEndCleanly) {
  const unsigned seed = env_number("HISTORY_CORRUPT_SEED", 20240613u);
  const unsigned cases = env_number("HISTORY_CORRUPT_CASES", 120u);
  // Printed so a failing run can be replayed with the same seed.
  std::printf("seed %u, %u cases (HISTORY_CORRUPT_SEED, HISTORY_CORRUPT_CASES)\n", seed, cases);
  Scene s("history_corrupt");
  base_project(&s);
  const std::string base = plat_test::read_file(s.path());
  // The same seed gives the same sequence of damages, so a case number names one damaged file.
  std::mt19937 rng(seed);
  int reported = 0;
  for (unsigned n = 0; n < cases; ++n) {
    // Each case damages a fresh copy of the undamaged file.
    std::string f = base;
    std::string what = "case " + std::to_string(n) + ":";
    // One to three damages per file; each call adds its description to what, which the trace then
    // shows.
    int pieces = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < pieces; ++k) tools_test::damage_item_file(&f, &rng, &what);
    SCOPED_TRACE(what);
    plat_test::write_file(s.path(), f);
    plat_test::Run c = s.run("stowcheck", {s.project});
    EXPECT_TRUE(clean_run(c, {0, 1, 2})) << c.status << "\n" << c.out << c.err;
    // Counts files stowcheck reported as damaged; the test does not require every damage to be
    // found.
    reported += c.status != 0;
    plat_test::Run l = s.run("stowlog", {s.project});
    EXPECT_TRUE(clean_run(l, {0, 1, 2, 3, 4})) << l.status << "\n" << l.out << l.err;
    // Both the first revision and the highest are rebuilt, so damage reached only through the
    // scripts is exercised as well as damage to the whole text.
    for (const char* rev : {"1.0.0", "1.0.3"}) {
      plat_test::Run g = s.run("stowget", {s.project, "A.C", rev});
      EXPECT_TRUE(clean_run(g, {0, 1, 2, 3, 4, 5})) << g.status << "\n" << g.out << g.err;
    }
    plat_test::Run e = s.run("stowexport", {s.project});
    EXPECT_TRUE(clean_run(e, {0, 1, 2})) << e.status << "\n" << e.out << e.err;
    EXPECT_TRUE(plat_test::read_file(s.path()) == f) << "a history tool changed the file";
    // HasFailure covers the whole test, so the first failing case keeps its file and FAIL ends the
    // loop there.
    if (::testing::Test::HasFailure()) {
      plat_test::write_file(s.dir + "/failed.prj", f);
      FAIL() << "damaged file kept as " << s.dir << "/failed.prj";
    }
  }
  // The count of damaged files stowcheck reported, printed without any pass or fail condition
  // attached.
  std::printf("stowcheck reported %d of %u damaged files\n", reported, cases);
}

}  // namespace
}  // namespace history_test
