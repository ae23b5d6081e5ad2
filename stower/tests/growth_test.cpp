// The Project File keeps its groups short: a writing run that leaves them
// long has the file rebuilt with a larger Modulo (one line says so), the
// items, the permission bits and the journal unchanged; a small project
// keeps Modulo 47; a file held by another program is left for a later run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blockstore/blockstore.h"
#include "stower/tests/stower_fixture.h"

namespace {

namespace fs = std::filesystem;
using stower_fixture::Project;
using stower_test::Items;

// A member of about 4.5 KB: 280 lines, the n-th edit of it.
std::string member_text(const std::string& file, int edit) {
  std::string out;
  for (int i = 0; i < 280; ++i)
    out += file + " line " + std::to_string(i) + (i == edit % 280 ? " edited " + std::to_string(edit) : "") + "\n";
  return out;
}

std::vector<std::string> put_members(Project& p, int first, int count) {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.c", i);
    p.put(name, member_text(name, 0));
    names.push_back(name);
  }
  return names;
}

// The items without the journal (the Undo Record and its saved copies).
Items without_journal(Items items) {
  for (auto it = items.begin(); it != items.end();)
    it = it->first.rfind("*undo*", 0) == 0 || it->first.rfind("*old*", 0) == 0 ? items.erase(it) : ++it;
  return items;
}

int modulo_of(const std::string& path) {
  int h = open_blk_ro(path.c_str());
  if (h < 0) return -1;
  int m = blk_hdr(h)->modulo;
  clos_blk(h);
  return m;
}

plat_test::Run add(Project& p, const std::vector<std::string>& names) {
  std::vector<std::string> args = {"-v1.0", "PROJ"};
  args.insert(args.end(), names.begin(), names.end());
  return p.stower(args);
}

TEST(Growth, SmallProjectsKeepModulo47) {
  Project p("growth_small");
  auto run = add(p, put_members(p, 0, 40));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("regrouped"), std::string::npos);
  EXPECT_EQ(modulo_of(p.path("PROJ")), 47);
}

// 300 members stay below the bound (about 56 blocks a group); 80 more
// pass it, and the run that adds them rebuilds the file.
TEST(Growth, LongGroupsAreRebuiltWithTheItemsBitsAndJournalKept) {
  Project p("growth");
  ASSERT_EQ(add(p, put_members(p, 0, 300)).status, 0);
  ASSERT_EQ(modulo_of(p.path("PROJ")), 47);
  ASSERT_EQ(::chmod(p.path("PROJ").c_str(), 0604), 0);
  const Items before = p.items();

  auto run = add(p, put_members(p, 300, 80));
  ASSERT_EQ(run.status, 0) << run.err;
  const int grown = modulo_of(p.path("PROJ"));
  EXPECT_GE(grown, 2 * 47);
  EXPECT_EQ(grown % 2, 1);
  EXPECT_NE(grown % 5, 0);
  EXPECT_NE(run.err.find("Project file 'PROJ' regrouped: Modulo 47 to " + std::to_string(grown) + "\n"),
            std::string::npos)
      << run.err;
  struct stat st {};
  ASSERT_EQ(::stat(p.path("PROJ").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_FALSE(fs::exists(p.path("PROJ.$$$")));
  EXPECT_FALSE(fs::exists(p.path("PROJ-journal")));

  // Every text comes back, and the run's journal came along: an undo
  // gives the items of before.
  for (const char* f : {"f003.c", "f350.c"}) {
    plat_test::RunOptions o;
    o.cwd = p.dir();
    auto got = plat_test::run_program(stower_fixture::bin("stowget"), {"PROJ", f, "-o", "out.c"}, o);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(plat_test::read_file(p.path("out.c")), member_text(f, 0));
  }
  ASSERT_EQ(p.stower({"-u", "PROJ"}, "y").status, 0);
  EXPECT_EQ(without_journal(p.items()), without_journal(before));
  plat_test::RunOptions o;
  o.cwd = p.dir();
  auto check = plat_test::run_program(stower_fixture::bin("stowcheck"), {"PROJ"}, o);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A file that stands at the scratch name (a rebuild cut short, or someone
// else's) is left alone: the run succeeds and the file keeps its Modulo.
TEST(Growth, ATakenScratchNameLeavesTheFileAsItIs) {
  Project p("growth_taken");
  ASSERT_EQ(add(p, put_members(p, 0, 300)).status, 0);
  plat_test::write_file(p.path("PROJ.$$$"), "not ours\n");
  auto run = add(p, put_members(p, 300, 80));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("regrouped"), std::string::npos);
  EXPECT_EQ(modulo_of(p.path("PROJ")), 47);
  EXPECT_EQ(plat_test::read_file(p.path("PROJ.$$$")), "not ours\n");
}

}  // namespace
