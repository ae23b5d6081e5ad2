// diff_test.cpp - stowdiff as a program: revisions against the working
// files and against each other, its statuses, and output that patch takes.
#include <gtest/gtest.h>

#include "history/tests/scene.h"
#include "platform/testing/run_program.h"

namespace history_test {
namespace {

constexpr uint32_t kT0 = 1700000000;

// Version 1.0: A.C in two revisions (1.0.0, 1.0.1), B.C in one.
void project(Scene* s) {
  s->put("A.C", "one\ntwo\nthree\n", kT0);
  s->put("B.C", "bee\n", kT0);
  s->stower({"-v1.0", s->project, "A.C", "B.C"});
  s->put("A.C", "one\nTWO\nthree\nfour\n", kT0 + 60);
  s->stower({"-i", s->project});
}

TEST(StowdiffTest, NothingChangedIsStatusZeroAndNoOutput) {
  Scene s("stowdiff_same");
  project(&s);
  Snapshot before = snapshot(s.path());
  plat_test::Run r = s.run("stowdiff", {s.project});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // A member named, unchanged: still nothing; a stamp changed, text not: nothing.
  s.put("B.C", "bee\n", kT0 + 999);
  r = s.run("stowdiff", {s.project});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(snapshot(s.path()), before);
}

TEST(StowdiffTest, WorkingFilesAgainstTheirHighestRevisions) {
  Scene s("stowdiff_working");
  project(&s);
  s.put("A.C", "one\nTWO\nthree\nfour\nfive\n", kT0 + 120);
  s.put("B.C", "bee\n", kT0);  // stamp unchanged: not looked at
  plat_test::Run r = s.run("stowdiff", {s.project});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "--- A.C\t1.0.1\n"
            "+++ A.C\t(working file)\n"
            "@@ -2,3 +2,4 @@\n"
            " TWO\n"
            " three\n"
            " four\n"
            "+five\n");
  // -U 0, -U1 spelt together, and a named member.
  r = s.run("stowdiff", {s.project, "-U", "0", "A.C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "--- A.C\t1.0.1\n+++ A.C\t(working file)\n@@ -4,0 +5 @@\n+five\n");
  r = s.run("stowdiff", {"-U1", s.project, "B.C"});
  EXPECT_EQ(r.status, 0) << r.err;

  // The diff applies with patch: taken back out of the working file.
  plat_test::RunOptions o;
  o.cwd = s.dir;
  o.input = s.run("stowdiff", {s.project}).out;
  plat_test::Run p = plat_test::run_program("/usr/bin/patch", {"-R", "-p0", "-s"}, o);
  if (p.status != 127) {
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(plat_test::read_file(s.dir + "/A.C"), "one\nTWO\nthree\nfour\n");
  }
}

TEST(StowdiffTest, RevisionsAgainstEachOtherAndAgainstTheDisk) {
  Scene s("stowdiff_revisions");
  project(&s);
  plat_test::Run r = s.run("stowdiff", {s.project, "-r", "1.0.0", "-r1.0.1", "A.C"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "--- A.C\t1.0.0\n"
            "+++ A.C\t1.0.1\n"
            "@@ -1,3 +1,4 @@\n"
            " one\n"
            "-two\n"
            "+TWO\n"
            " three\n"
            "+four\n");
  // One revision against the disk: B.C's working file is its 1.0.0.
  r = s.run("stowdiff", {s.project, "-r", "1.0.0", "B.C", "A.C"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("--- A.C\t1.0.0\n+++ A.C\t(working file)\n@@ -1,3 +1,4 @@\n", 0), 0u) << r.out;
}

TEST(StowdiffTest, TroubleIsStatusTwoAfterTheOtherMembers) {
  Scene s("stowdiff_trouble");
  project(&s);
  s.put("A.C", "changed\n", kT0 + 500);
  struct Case {
    std::vector<std::string> args;
    std::string err;  // "" for the usage text
  };
  const Case cases[] = {
      {{}, ""},
      {{s.project, "-r", "1.0.0"}, ""},
      {{s.project, "-r", "1.0.0", "-r", "1.0.1", "-r", "1.0.1", "A.C"}, ""},
      {{s.project, "-U"}, ""},
      {{s.project, "-x"}, ""},
      {{s.project, "-r", "1.0", "A.C"}, "stowdiff: '1.0' is not a revision M.N.R\n"},
      {{s.project, "-U", "x"}, "stowdiff: 'x' is not a number of context lines\n"},
      {{"NONE.PRJ"}, "stowdiff: cannot open Project File 'NONE.PRJ'\n"},
      {{s.project, "-r", "2.0.0", "A.C"}, "stowdiff: no version 2.0 in the Project File\n"},
      {{s.project, "A.C", "Z.C"}, "stowdiff: 'Z.C' is not a member of version 1.0\n"},
      {{s.project, "-r", "1.0.7", "A.C"}, "stowdiff: no revision 1.0.7 of 'A.C'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    plat_test::Run r = s.run("stowdiff", c.args);
    EXPECT_EQ(r.status, 2);
    if (c.err.empty())
      EXPECT_EQ(r.err.rfind("usage: stowdiff", 0), 0u) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
  }
  // The member that can be shown still is.
  plat_test::Run r = s.run("stowdiff", {s.project, "A.C", "Z.C"});
  EXPECT_EQ(r.out.rfind("--- A.C\t1.0.1\n+++ A.C\t(working file)\n", 0), 0u) << r.out;
  // A working file gone.
  ASSERT_EQ(std::remove((s.dir + "/B.C").c_str()), 0);
  r = s.run("stowdiff", {s.project, "B.C"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "stowdiff: cannot read 'B.C'\n");
}

}  // namespace
}  // namespace history_test
