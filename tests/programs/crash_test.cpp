// A crash at any change to any file leaves every Project File as it was
// before the run or as the run left it: each command is run with the crash
// seam set to N = 1, 2, 3, ... until it runs to its end, each time from the
// same starting folder; after each crash the next opening must give the
// items of before or of after, a whole-file check without findings and a
// clean stowcheck.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "platform/platform.h"
#include "platform/testing/run_program.h"
#include "stower/testing/project_items.h"
#include "stower/tests/stower_fixture.h"

namespace {

namespace fs = std::filesystem;
using stower_fixture::bin;
using stower_fixture::Project;
using stower_test::Items;

// A folder's regular files with their bytes and modification times, to
// start every attempt from the same place.
struct Snapshot {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;

  static Snapshot of(const std::string& dir) {
    Snapshot s;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file())
        s.files[e.path().filename().string()] = {plat_test::read_file(e.path().string()), e.last_write_time()};
    return s;
  }
  std::string restore(const std::string& tag) const {
    std::string dir = plat_test::make_temp_dir(tag);
    for (const auto& [name, file] : files) {
      plat_test::write_file(dir + "/" + name, file.first);
      fs::last_write_time(dir + "/" + name, file.second);
    }
    return dir;
  }
};

// Comments and sets carry the time of their run: compared by name only.
bool same_items(const Items& a, const Items& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first) return false;
    bool timed = i->first.find("comment*") != std::string::npos || i->first.find("set*") != std::string::npos;
    if (!timed && i->second != j->second) return false;
  }
  return true;
}

// The whole-file chain check of an Item File; empty when sound.
std::string chain_findings(const std::string& path) {
  int h = open_blk_ro(path.c_str());
  if (h < 0) return std::string("cannot open: ") + blk_open_reason(blk_open_error());
  ItmChainCheck check = check_itm_chains(h);
  clos_blk(h);
  std::string out;
  for (const ItmFinding& f : check.findings) out += itm_finding_text(f) + "\n";
  return out;
}

struct CrashCase {
  const char* name;
  std::function<void(Project&)> setup;  // the folder before the run
  std::string program;
  std::vector<std::string> args;
  std::string input;
  // A run that makes part of its work last before it asks for text (-c):
  // the input that stops it there (no text), so that what it left is a
  // state the crash may leave too.  Empty: no such state.
  std::string stops_at_prompt = "";
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// Text of a member: `lines` lines, the n-th edit of it.
std::string text(const std::string& file, int lines, int edit) {
  std::string out;
  for (int i = 0; i < lines; ++i)
    out += file + " line " + std::to_string(i) + (i % 17 == edit % 17 ? " edited " + std::to_string(edit) : "") + "\n";
  return out;
}

void three_files(Project& p) {
  for (const char* f : {"a.c", "b.c", "c.c"}) p.put(f, text(f, 400, 0));
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c", "b.c", "c.c"}).status, 0);
}

void three_changed(Project& p) {
  three_files(p);
  ASSERT_EQ(p.stower({"-i", "PROJ"}).status, 0);
  for (const char* f : {"a.c", "b.c", "c.c"}) p.put(f, text(f, 400, 1));
}

// 150 members of about 4.5 KB: just short of the blocks a group may hold
// before the file is rebuilt; 40 more pass it.
std::string member(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "g%03d.c", i);
  return name;
}

void many_files(Project& p) {
  std::vector<std::string> args = {"-v1.0", "PROJ"};
  for (int i = 0; i < 190; ++i) p.put(member(i), text(member(i), 280, 0));
  for (int i = 0; i < 150; ++i) args.push_back(member(i));
  ASSERT_EQ(p.stower(args).status, 0);
}

std::vector<std::string> growing_args() {
  std::vector<std::string> args = {"-v1.0", "PROJ"};
  for (int i = 150; i < 190; ++i) args.push_back(member(i));
  return args;
}

const std::vector<CrashCase>& cases() {
  static const std::vector<CrashCase> all = {
      {"v_new_project", [](Project& p) { p.put("a.c", text("a.c", 50, 0)); }, "stower", {"-v1.0", "PROJ", "a.c"}, ""},
      {"v_new_version", three_files, "stower", {"-v1.1", "PROJ", "a.c", "b.c"}, ""},
      {"i_three_changed", three_changed, "stower", {"-i", "PROJ"}, ""},
      {"c_three_changed", three_changed, "stower", {"-c", "PROJ"}, "what changed\n", "\n"},
      {"s_set", three_changed, "stower", {"-s", "PROJ"}, "a set\n"},
      {"u_undo", [](Project& p) { three_changed(p); ASSERT_EQ(p.stower({"-i", "PROJ"}).status, 0); },
       "stower", {"-u", "PROJ"}, "y"},
      {"rebin_r", three_changed, "rebin", {"-r", "-m13", "PROJ"}, ""},
      // Past the length a group may reach: the run is followed by the
      // rebuild with a larger Modulo.
      {"v_growing", many_files, "stower", growing_args(), ""},
  };
  return all;
}

class Crash : public ::testing::TestWithParam<CrashCase> {
 protected:
  // Runs the case with a crash at every change in turn.  `power` names
  // the power cut that comes with each crash (and after a run that ends):
  // empty for none (a kill: everything written survives), "all" (what was
  // not flushed is lost), or "seeded" (each file keeps a prefix of its
  // unflushed writes, chosen by a seed that changes with every attempt).
  void crash_at_every_change(const std::string& power);
};

TEST_P(Crash, AtEveryChangeTheFileIsAsBeforeOrAfter) { crash_at_every_change(""); }

// A power cut loses what was not flushed: the file and the names in its
// folder must still come out as before or after the run, and a run that
// ended must be whole after a cut that follows its end.
TEST_P(Crash, AtEveryChangeAPowerCutLeavesTheFileAsBeforeOrAfter) { crash_at_every_change("all"); }
TEST_P(Crash, AtEveryChangeAPowerCutKeepingSomeWritesLeavesTheFileAsBeforeOrAfter) {
  crash_at_every_change("seeded");
}

void Crash::crash_at_every_change(const std::string& power) {
  const CrashCase& c = GetParam();
  Project start(c.name);
  c.setup(start);
  ASSERT_FALSE(HasFatalFailure());
  const Snapshot snap = Snapshot::of(start.dir());
  const bool existed = snap.files.count("PROJ") > 0;
  const Items before = start.items();

  plat_test::RunOptions o;
  o.input = c.input;
  o.cwd = snap.restore("after");
  plat_test::Run whole = plat_test::run_program(bin(c.program.c_str()), c.args, o);
  ASSERT_EQ(whole.status, 0) << whole.err << whole.out;
  const Items after = stower_test::project_items(o.cwd + "/PROJ");
  if (c.program == "stower") {
    ASSERT_FALSE(same_items(before, after));
  }

  Items middle;
  if (!c.stops_at_prompt.empty()) {
    o.cwd = snap.restore("middle");
    o.input = c.stops_at_prompt;
    ASSERT_EQ(plat_test::run_program(bin(c.program.c_str()), c.args, o).status, 0);
    middle = stower_test::project_items(o.cwd + "/PROJ");
    o.input = c.input;
  }

  int crashes = 0, as_after = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("crash at change " + std::to_string(n));
    ASSERT_LT(n, 5000) << "the run never completes";
    o.cwd = snap.restore("attempt");
    o.env = {std::string(plat::kCrashVar) + "=" + std::to_string(n)};
    if (!power.empty())
      o.env.push_back(std::string(plat::kPowerLossVar) + "=" + (power == "all" ? "all" : std::to_string(n * 7919 + 1)));
    plat_test::Run run = plat_test::run_program(bin(c.program.c_str()), c.args, o);
    const std::string proj = o.cwd + "/PROJ";
    if (run.status != plat::kCrashStatus) {
      ASSERT_EQ(run.status, 0) << run.err << run.out;
      EXPECT_TRUE(same_items(stower_test::project_items(proj), after));
      break;
    }
    ++crashes;
    if (!power.empty() && fs::exists(proj + "-journal")) {
      // The program that takes the run back meets a power cut right after
      // its end: the roll-back, too, must have reached the disk.
      plat_test::RunOptions next;
      next.cwd = o.cwd;
      next.env = {std::string(plat::kPowerLossVar) + "=all"};
      plat_test::run_program(bin("stowlog"), {"PROJ"}, next);
    }
    const Items now = stower_test::project_items(proj);  // the next opening
    EXPECT_FALSE(fs::exists(proj + "-journal"));
    if (!existed && !fs::exists(proj)) {
      EXPECT_TRUE(before.empty());
    } else {
      bool is_before = now == before, is_after = same_items(now, after);
      bool is_middle = !middle.empty() && same_items(now, middle);
      EXPECT_TRUE(is_before || is_after || is_middle) << stower_test::describe(now);
      // What the run announced before the crash has lasted.
      for (const char* done : {" added at ", " saved as ", "undone to revision", "Undo process is complete"})
        EXPECT_TRUE(run.err.find(done) == std::string::npos || !is_before) << run.err;
      as_after += is_after && !is_before;
      EXPECT_EQ(chain_findings(proj), "");
      // A Project File made by the run and holding nothing yet is the state
      // before it; stowcheck finds no Version List in it, rightly.
      if (now.empty() && !existed) continue;
      plat_test::RunOptions in_folder;
      in_folder.cwd = o.cwd;
      plat_test::Run check = plat_test::run_program(bin("stowcheck"), {"PROJ"}, in_folder);
      EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    if (HasFailure()) return;
    fs::remove_all(o.cwd);
  }
  EXPECT_GT(crashes, 5);
  RecordProperty("crashes", crashes);
  RecordProperty("as_after", as_after);
}

INSTANTIATE_TEST_SUITE_P(Commands, Crash, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// A disk that fills up at any write of a check-in: the fatal lines are
// printed at most once, and the run either completes or is taken back
// whole by the next opening (never half kept), and then announced nothing.
TEST(FullDisk, AtAnyWriteTheRunIsWholeOrTakenBackAndTheFatalLinesComeOnce) {
  Project start("fulldisk");
  three_changed(start);
  ASSERT_FALSE(HasFatalFailure());
  const Snapshot snap = Snapshot::of(start.dir());
  const Items before = start.items();
  const std::string fatal = "*FATAL*";
  int failed = 0;
  for (int n = 1; n < 400; n += 3) {
    SCOPED_TRACE("disk full from write " + std::to_string(n));
    plat_test::RunOptions o;
    o.cwd = snap.restore("full");
    o.env = {std::string(plat::kDiskFullVar) + "=" + std::to_string(n)};
    plat_test::Run run = plat_test::run_program(bin("stower"), {"-i", "PROJ"}, o);
    const std::string said = run.out + run.err;
    size_t first = said.find(fatal);
    if (first != std::string::npos) {
      EXPECT_EQ(said.find(fatal, first + 1), std::string::npos) << said;
    }
    const Items now = stower_test::project_items(o.cwd + "/PROJ");
    if (run.status != 0) {
      ++failed;
      EXPECT_EQ(now, before) << said;
      EXPECT_EQ(said.find(" added at "), std::string::npos) << said;  // nothing of it was announced
    } else {
      EXPECT_NE(now, before);
    }
    EXPECT_EQ(chain_findings(o.cwd + "/PROJ"), "");
    fs::remove_all(o.cwd);
    if (HasFailure()) return;
    if (run.status == 0) break;  // the disk filled up after the run's last write
  }
  EXPECT_GT(failed, 3);
}

// Two runs in one folder, on two Project Files, at the same time: both
// complete, each with temporary files of its own.
TEST(TwoRuns, InOneFolderAtOnceBothComplete) {
  Project p("tworuns");
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("f" + std::to_string(i) + ".c");
  for (const std::string& f : names) p.put(f, text(f, 300, 0));
  std::vector<std::string> v = {"-v1.0", "P1"};
  v.insert(v.end(), names.begin(), names.end());
  ASSERT_EQ(p.stower(v).status, 0);
  v[1] = "P2";
  ASSERT_EQ(p.stower(v).status, 0);
  for (int round = 1; round <= 3; ++round) {
    for (const std::string& f : names) p.put(f, text(f, 300, round));
    // Started together through a shell-free pair of children.
    plat_test::RunOptions o;
    o.cwd = p.dir();
    plat_test::Run r1, r2;
    std::thread t1([&] { r1 = plat_test::run_program(bin("stower"), {"-i", "P1"}, o); });
    std::thread t2([&] { r2 = plat_test::run_program(bin("stower"), {"-i", "P2"}, o); });
    t1.join();
    t2.join();
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(r1.err, r2.err);
    EXPECT_NE(r1.err.find("File 'f11.c' added at 1.0." + std::to_string(round)), std::string::npos) << r1.err;
    EXPECT_EQ(stower_fixture::temporary_files(p), "");
    EXPECT_EQ(p.items("P1"), p.items("P2"));
  }
}

// A file under the journal's name that is not a journal is never removed
// or used: every tool refuses the Project File and says why.
TEST(ForeignJournal, EveryToolRefusesAndSaysWhy) {
  Project p("foreign");
  three_files(p);
  const Items before = p.items();
  plat_test::write_file(p.path("PROJ-journal"), "my notes\n");
  struct Tool {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::string why = blk_open_reason(BlkOpenError::journal);
  for (const Tool& t : std::vector<Tool>{{"stowcheck", {"PROJ"}, 2, "journal"},
                                         {"stowlog", {"PROJ"}, 2, "journal"},
                                         {"rebin", {"PROJ"}, 1, "journal"},
                                         {"stower", {"-i", "PROJ"}, 13, "Unable to open Project Database: PROJ\n"}}) {
    plat_test::RunOptions o;
    o.cwd = p.dir();
    plat_test::Run r = plat_test::run_program(bin(t.program), t.args, o);
    EXPECT_EQ(r.status, t.status) << t.program;
    EXPECT_NE(r.err.find(t.says), std::string::npos) << t.program << ": " << r.err;
    EXPECT_EQ(plat_test::read_file(p.path("PROJ-journal")), "my notes\n");
  }
  std::filesystem::remove(p.path("PROJ-journal"));
  EXPECT_EQ(p.items(), before);
}

}  // namespace
