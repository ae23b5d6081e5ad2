// tree_test.cpp - stowget -a: a whole version back into a folder, by its
// highest revisions, by a set (number or first line) or by a date, dated
// by the stored stamps, never over a file without --force.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "history/tests/scene.h"
#include "platform/platform.h"
#include "platform/testing/run_program.h"

namespace history_test {
namespace {

constexpr uint32_t kT0 = 1700000000;  // 2023-11-14T22:13:20Z

// Version 1.0: A.C 1.0.0 (kT0), set #0 "release 1"; A.C 1.0.1 (kT0+3600),
// B.C 1.0.0 added later (kT0+7200), set #1 "release 2".
void project(Scene* s) {
  s->put("A.C", "a0\n", kT0);
  s->stower({"-v1.0", s->project, "A.C"});
  s->stower({"-s", s->project}, "release 1\nfirst\n");
  s->put("A.C", "a1\n", kT0 + 3600);
  s->stower({"-i", s->project});
  s->put("B.C", "b0\n", kT0 + 7200);
  s->stower({"-v1.0", s->project, "B.C"});
  s->stower({"-s", s->project}, "release 2\n");
}

std::string file(const Scene& s, const std::string& name) { return plat_test::read_file(s.dir + "/" + name); }
uint32_t mtime(const Scene& s, const std::string& name) {
  uint32_t t = 0;
  plat::file_mtime((s.dir + "/" + name).c_str(), &t);
  return t;
}
bool exists(const Scene& s, const std::string& name) { return plat::entry_exists((s.dir + "/" + name).c_str()); }

TEST(StowgetTreeTest, TheLatestRevisionsIntoTheDefaultFolderWithTheirStamps) {
  Scene s("tree_latest");
  project(&s);
  plat_test::Run r = s.run("stowget", {"-a", s.project});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file(s, "P.PRJ-1.0/A.C"), "a1\n");
  EXPECT_EQ(file(s, "P.PRJ-1.0/B.C"), "b0\n");
  EXPECT_EQ(mtime(s, "P.PRJ-1.0/A.C"), kT0 + 3600);
  EXPECT_EQ(mtime(s, "P.PRJ-1.0/B.C"), kT0 + 7200);

  // The restored tree is what was checked in: stower finds nothing changed.
  ASSERT_EQ(::rename((s.dir + "/P.PRJ").c_str(), (s.dir + "/P.PRJ-1.0/P.PRJ").c_str()), 0);
  Snapshot before = snapshot(s.dir + "/P.PRJ-1.0/P.PRJ");
  plat_test::RunOptions o;
  o.cwd = s.dir + "/P.PRJ-1.0";
  o.no_stdin = true;
  plat_test::Run ci = plat_test::run_program(plat_test::bin_dir() + "/stower", {"-i", "P.PRJ"}, o);
  EXPECT_EQ(ci.status, 0) << ci.err;
  EXPECT_EQ(snapshot(s.dir + "/P.PRJ-1.0/P.PRJ").bytes, before.bytes) << ci.err;
}

TEST(StowgetTreeTest, ASetByNumberOrFirstLineAndADate) {
  Scene s("tree_set");
  project(&s);
  struct Case {
    std::vector<std::string> args;
    std::string a, b;  // expected texts, "" for left out
  };
  const Case cases[] = {
      {{"--set", "0"}, "a0\n", ""},
      {{"--set", "release 1"}, "a0\n", ""},
      {{"--set", "release 2"}, "a1\n", "b0\n"},
      {{"--set", "1"}, "a1\n", "b0\n"},
      {{"--at", "2023-11-14T22:30:00Z"}, "a0\n", ""},
      {{"--at", "2023-11-14T23:13:20+00:00"}, "a1\n", ""},
      {{"--at", "2023-11-15T02:00:00+01:00"}, "a1\n", "b0\n"},
      {{"--at", "2023-11-14 22:13:20"}, "a0\n", ""},  // local time: TZ=UTC in the scene
      {{"--at", "2023-11-14"}, "", ""},                // before every stamp: an empty tree
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string out = "out" + std::to_string(k++);
    std::vector<std::string> args = {"-a", s.project, "1.0", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    plat_test::Run r = s.run("stowget", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(exists(s, out + "/A.C") ? file(s, out + "/A.C") : "", c.a);
    EXPECT_EQ(exists(s, out + "/B.C") ? file(s, out + "/B.C") : "", c.b);
  }
}

TEST(StowgetTreeTest, AFileInTheWayAndForce) {
  Scene s("tree_force");
  project(&s);
  ASSERT_EQ(::mkdir((s.dir + "/T").c_str(), 0777), 0);
  s.put("T/A.C", "mine\n", kT0);
  plat_test::Run r = s.run("stowget", {"-a", s.project, "-o", "T"});
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "stowget: 'T/A.C' is in the way (--force overwrites a file)\n");
  EXPECT_EQ(file(s, "T/A.C"), "mine\n");
  EXPECT_EQ(file(s, "T/B.C"), "b0\n");  // the others are written
  r = s.run("stowget", {"-a", s.project, "-o", "T", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file(s, "T/A.C"), "a1\n");
  // A link of the member's name is replaced, never written through.
  s.put("elsewhere", "keep\n", kT0);
  ASSERT_EQ(::unlink((s.dir + "/T/B.C").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere", (s.dir + "/T/B.C").c_str()), 0);
  r = s.run("stowget", {"-a", s.project, "-o", "T"});
  EXPECT_EQ(r.status, 8);
  r = s.run("stowget", {"-a", s.project, "-o", "T", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file(s, "elsewhere"), "keep\n");
  EXPECT_EQ(file(s, "T/B.C"), "b0\n");
}

TEST(StowgetTreeTest, BadRequests) {
  Scene s("tree_bad");
  project(&s);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // "" for the usage text
  };
  const Case cases[] = {
      {{"-a"}, 2, ""},
      {{"-a", s.project, "--set", "0", "--at", "2023-01-01"}, 2, ""},
      {{"-a", s.project, "--set"}, 2, ""},
      {{"-a", s.project, "--at", "yesterday"}, 2,
       "stowget: 'yesterday' is not an ISO 8601 date\n"},
      {{"-a", s.project, "1.0.1"}, 2, "stowget: '1.0.1' is not a version M.N\n"},
      {{"-a", s.project, "2.0"}, 3, "stowget: no version 2.0 in the Project File\n"},
      {{"-a", s.project, "--set", "9"}, 5, "stowget: no set #1.0.9\n"},
      {{"-a", s.project, "--set", "release 3"}, 5, "stowget: no set of 1.0 whose first line is 'release 3'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    plat_test::Run r = s.run("stowget", c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.err.empty())
      EXPECT_EQ(r.err.rfind("usage: stowget", 0), 0u) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(exists(s, "P.PRJ-1.0"));
}


// Members in sub-folders: named with their folder part, found again by
// later runs, refused when they would leave the folder, written back
// inside the intended folder and never through a link out of it.
TEST(SubFoldersTest, MembersWithFolderPartsFromCheckInToATreeBack) {
  Scene s("tree_folders");
  const std::string outside = plat_test::make_temp_dir("tree_folders_outside");
  ASSERT_EQ(::mkdir((s.dir + "/src").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((s.dir + "/src/util").c_str(), 0777), 0);
  s.put("src/a.c", "a0\n", kT0);
  s.put("src/util/u.h", "u0\n", kT0);
  s.put("c.c", "c0\n", kT0);
  plat_test::write_file(outside + "/x.c", "x\n");
  ASSERT_EQ(::symlink(outside.c_str(), (s.dir + "/out").c_str()), 0);
  plat_test::Run r = s.run("stower", {"-v1.0", s.project, "./src/*.c", "src/util/*.h", "*.c", "out/*.c", "../*"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("File name 'out/x.c' cannot be kept in a Project File - Skipping"), std::string::npos) << r.err;
  r = s.run("stowlog", {s.project});
  EXPECT_NE(r.out.find("version 1.0: 3 members\n  c.c\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  src/a.c\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  src/util/u.h\n"), std::string::npos) << r.out;

  // A later run finds the members again, by pattern or without names.
  s.put("src/a.c", "a1\n", kT0 + 10);
  s.stower({"-i", s.project, "src/*.c"});
  s.put("src/util/u.h", "u1\n", kT0 + 20);
  s.stower({"-d", s.project});
  EXPECT_EQ(plat_test::read_file(s.dir + "/src/util/u.__D").empty(), false);
  s.stower({"-i", s.project});
  r = s.run("stowget", {s.project, "src/a.c", "1.0.0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a0\n");

  // The tree back, folders made.
  r = s.run("stowget", {"-a", s.project, "-o", "back"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file(s, "back/src/a.c"), "a1\n");
  EXPECT_EQ(file(s, "back/src/util/u.h"), "u1\n");
  EXPECT_EQ(file(s, "back/c.c"), "c0\n");
  EXPECT_EQ(mtime(s, "back/src/util/u.h"), kT0 + 20);

  // A folder of the tree that is a link out of it: nothing written through it.
  ASSERT_EQ(::mkdir((s.dir + "/linked").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (s.dir + "/linked/src").c_str()), 0);
  r = s.run("stowget", {"-a", s.project, "-o", "linked"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err,
            "stowget: warning: 'src/a.c' would be written outside 'linked' - left out\n"
            "stowget: warning: 'src/util/u.h' would be written outside 'linked' - left out\n");
  EXPECT_FALSE(plat::entry_exists((outside + "/a.c").c_str()));
  EXPECT_EQ(file(s, "linked/c.c"), "c0\n");
}

}  // namespace
}  // namespace history_test
