// outcome_test.cpp - the history tools end with the damage status for what
// they know to be damaged, stowget -o never leaves its output cut short,
// and stowexport deletes its scratch ref only when it made a commit there.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "blockstore/blockstore.h"
#include "history/tests/scene.h"
#include "itemfile/itemfile.h"
#include "project/records.h"

namespace history_test {
namespace {

constexpr uint32_t kT0 = 1700000000;

void edit(const std::string& path, const std::function<void(int)>& change) {
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  change(h);
  ASSERT_GE(clos_blk(h), 0);
}

// A.C in revisions 0 and 1, B.C at 0.
void small_project(Scene* s) {
  s->put("A.C", "alpha\n", kT0);
  s->put("B.C", "bee\n", kT0);
  s->stower({"-v1.0", s->project, "A.C", "B.C"});
  s->put("A.C", "alpha\nbeta\n", kT0 + 60);
  s->stower({"-i", s->project});
}

// No stored text holds a NUL byte: a rebuilt text that does is damage, and
// nothing of it is written.
TEST(StowgetOutcome, ATextHoldingANulByteIsNotWritten) {
  Scene s("stowget_nul");
  small_project(&s);
  edit(s.path(), [](int h) {
    records::write_body(h, "A.C*1.0.1", records::encode_header(kT0 + 60, records::kFull) + std::string(500, '\0'));
  });
  for (const std::vector<std::string>& out : {std::vector<std::string>{}, {"-o", "OUT"}}) {
    std::vector<std::string> args = {s.project, "A.C", "1.0.1"};
    args.insert(args.end(), out.begin(), out.end());
    plat_test::Run r = s.run("stowget", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(plat_test::file_exists(s.dir + "/OUT"));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("stowget: revision 1.0.1 of 'A.C' cannot be rebuilt: its text holds a NUL byte"),
              std::string::npos)
        << r.err;
  }
}

// A Project File that its check finds damaged (here a group that A.C's
// records do not lie in): the revision is written, and the run ends with
// the damage status all the same.
TEST(StowgetOutcome, ARevisionFromADamagedFileIsNotPassedOffAsSound) {
  Scene s("stowget_damaged");
  small_project(&s);
  const int modulo = 47;
  std::set<int32_t> used;
  for (const char* key : {"*ver", "*dir*1.0", "*rev*A.C*1.0", "A.C*1.0.1"}) used.insert(hash_itm(key, modulo));
  int32_t group = 0;
  while (used.count(group)) ++group;
  std::string f = plat_test::read_file(s.path());
  const size_t head = static_cast<size_t>(group + 1) * 512;  // the group's first block
  for (int i = 0; i < 4; ++i) f[head + i] = static_cast<char>(((group + 1) >> (8 * i)) & 0xFF);  // links to itself
  plat_test::write_file(s.path(), f);
  ASSERT_EQ(s.run("stowcheck", {s.project}).status, 1);
  plat_test::Run r = s.run("stowget", {s.project, "A.C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "alpha\nbeta\n");
  EXPECT_NE(r.err.find("stowget: warning: the Project File is damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stowget: revision 1.0.1 of 'A.C' was written from a damaged Project File\n"),
            std::string::npos)
      << r.err;
}

// A set whose companion of names is gone names its long member by the
// entry's first 12 bytes: the export would lose the member, so nothing is
// exported.
TEST(StowexportOutcome, ASetWithoutItsCompanionExportsNothing) {
  Scene s("stowexport_companion");
  s.put("a_long_member_name.c", "alpha\n", kT0);
  s.put("B.C", "bee\n", kT0);
  s.stower({"-v1.0", s.project, "a_long_member_name.c", "B.C"});
  s.stower({"-s", s.project}, "a set\n");
  ASSERT_EQ(s.run("stowexport", {s.project}).status, 0);
  edit(s.path(), [](int h) { ASSERT_GE(records::delete_item(h, "*names*set*1.0.0"), 0); });
  plat_test::Run r = s.run("stowexport", {s.project});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "stowexport: nothing exported: set #1.0.0 names revision 1.0.0 of 'a_long_membe', which the "
            "Project File does not hold\n");
}

// The scratch ref is deleted when a set's commit was made on it; a text
// that merely holds the words is no such commit.
TEST(StowexportOutcome, TheScratchRefIsDeletedOnlyWhenUsed) {
  Scene s("stowexport_scratch");
  s.put("A.C", "commit refs/stowexport/scratch\n", kT0);
  s.stower({"-v1.0", s.project, "A.C"});
  plat_test::Run r = s.run("stowexport", {s.project});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("reset refs/stowexport/scratch"), std::string::npos) << r.out;

  // A set of a state the branch never held (B.C's commit comes last, after
  // A.C changed): its commit is made on the scratch ref, which the stream
  // deletes again.
  Scene t("stowexport_scratch_used");
  t.put("A.C", "a0\n", kT0);
  t.put("B.C", "b0\n", kT0 + 2000000000u);
  t.stower({"-v1.0", t.project, "A.C", "B.C"});
  t.stower({"-s", t.project}, "set\n");
  t.put("A.C", "a1\n", kT0 + 100);
  t.stower({"-i", t.project});
  r = t.run("stowexport", {t.project});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("commit refs/stowexport/scratch\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("reset refs/stowexport/scratch\nfrom 0000000000000000000000000000000000000000\n"),
            std::string::npos)
      << r.out;
}

// stowget -o OUT writes beside OUT and renames over it: a run that dies
// while it writes leaves OUT as it was.
TEST(StowgetOutcome, OutputIsReplacedWhole) {
  Scene s("stowget_out");
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + "\n";
  s.put("A.C", text, kT0);
  s.stower({"-v1.0", s.project, "A.C"});
  plat_test::write_file(s.dir + "/OUT", "the old output\n");
  plat_test::RunOptions opt;
  opt.cwd = s.dir;
  opt.env = {"TOOLS_CRASH_AT=1"};
  plat_test::Run r = plat_test::run_program(plat_test::bin_dir() + "/stowget", {s.project, "A.C", "-o", "OUT"}, opt);
  EXPECT_EQ(r.status, 86);
  EXPECT_EQ(plat_test::read_file(s.dir + "/OUT"), "the old output\n");
  r = s.run("stowget", {s.project, "A.C", "-o", "OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(plat_test::read_file(s.dir + "/OUT"), text);
}

}  // namespace
}  // namespace history_test
