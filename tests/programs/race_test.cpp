// Two programs at one Project File at once.  The first is stopped at a named
// point of the block store (the pause seam of platform/), the second runs
// whole in that moment, then the first goes on: the order of events is
// fixed by the test, never by timing.  Whatever the order, a run that
// reported success is never undone, and nothing is written into a file
// that is no longer the Project File.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/run_program.h"
#include "stower/testing/project_items.h"
#include "stower/tests/stower_fixture.h"

namespace {

namespace fs = std::filesystem;
using stower_fixture::bin;
using stower_fixture::Project;

// A program run in the background that stops at the pause point `point`
// the first time it reaches it.
class Paused {
 public:
  Paused(const Project& p, const std::string& point, const std::string& program, std::vector<std::string> args,
         const std::string& input = "")
      : base_(p.path("pause-" + point)) {
    EXPECT_TRUE(plat_test::make_fifo(base_ + ".go"));
    plat_test::RunOptions o;
    o.cwd = p.dir();
    o.input = input;
    o.env = {std::string(plat::kPauseVar) + "=" + point + ":" + base_};
    thread_ = std::thread([this, program, args, o] {
      run_ = plat_test::run_program(program[0] == '/' ? program : bin(program.c_str()), args, o);
      ended_ = true;
    });
  }
  ~Paused() {
    if (thread_.joinable()) finish();
  }
  // Waits until the program stands at its pause point; false when it ended
  // without reaching it.  Looks for the sign it leaves, as often as needed.
  bool reached() {
    for (;;) {
      if (fs::exists(base_ + ".here")) return true;
      if (ended_.load()) return false;
      std::this_thread::yield();
    }
  }
  // Lets it go on and waits for its end.
  plat_test::Run finish() {
    // The program makes its sign before it opens the FIFO to wait: until it
    // has, the FIFO has no reader and cannot be opened for writing.
    int fd;
    while ((fd = ::open((base_ + ".go").c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
           !ended_.load())
      std::this_thread::yield();
    if (fd >= 0) {
      char go = 'g';
      if (::write(fd, &go, 1) != 1) ADD_FAILURE() << "the paused program could not be let go";
      ::close(fd);
    }
    thread_.join();
    return run_;
  }

 private:
  std::string base_;
  std::thread thread_;
  plat_test::Run run_;
  std::atomic<bool> ended_{false};
};

std::string text(const std::string& name, int edit) {
  std::string out;
  for (int i = 0; i < 200; ++i) out += name + " line " + std::to_string(i) + (i == edit ? " edited\n" : "\n");
  return out;
}

void start_project(Project& p) {
  for (const char* f : {"a.c", "b.c"}) p.put(f, text(f, -1));
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c", "b.c"}).status, 0);
  p.put("a.c", text("a.c", 5));
}

// Runs one of the built programs in the project's folder.
plat_test::Run tool(const Project& p, const char* name, const std::vector<std::string>& args) {
  return p.stower(args, "", bin(name));
}

// The check-in's second revision of a.c, as stowlog lists it.
bool logged(const Project& p, const std::string& what) {
  plat_test::Run log = tool(p, "stowlog", {"PROJ", "a.c"});
  return log.status == 0 && log.out.find(what) != std::string::npos;
}

// A reader that opens the file while a check-in closes it finds either the
// run under way (the file in use) or the finished run: never a journal of
// a run that already ended, which it would take back.
TEST(Race, AReaderOpeningWhileAWriterClosesNeverTakesTheRunBack) {
  Project p("race_close");
  start_project(p);
  Paused writer(p, "blk-close", "stower", {"-i", "PROJ"});
  ASSERT_TRUE(writer.reached());
  for (const char* reader : {"stowlog", "stowcheck"}) {
    plat_test::Run r = tool(p, reader, {"PROJ"});
    EXPECT_EQ(r.status, 2) << reader << ": " << r.out << r.err;  // in use by the writer
    EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
  }
  plat_test::Run w = writer.finish();
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.err.find("File 'a.c' added at 1.0.1"), std::string::npos) << w.err;
  EXPECT_FALSE(fs::exists(p.path("PROJ-journal")));
  EXPECT_TRUE(logged(p, "1.0.1"));
  EXPECT_EQ(tool(p, "stowcheck", {"PROJ"}).status, 0);
}

// rebin -r puts its new file in the Project File's place while a check-in
// has opened the old one and not yet locked it: the check-in opens the new
// file and its revision is in it.
TEST(Race, ACheckInOpeningWhileRebinReplacesTheFileWritesIntoTheNewFile) {
  Project p("race_rebin");
  start_project(p);
  Paused writer(p, "blk-lock", "stower", {"-i", "PROJ"});
  ASSERT_TRUE(writer.reached());
  plat_test::Run r = tool(p, "rebin", {"-r", "-m13", "PROJ"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  plat_test::Run w = writer.finish();
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.err.find("File 'a.c' added at 1.0.1"), std::string::npos) << w.err;
  EXPECT_TRUE(logged(p, "1.0.1"));
  EXPECT_EQ(tool(p, "stowcheck", {"PROJ"}).status, 0);
}

// A reader that found the journal of an interrupted run gives up its
// shared lock to take the run back; a check-in that arrives in that moment
// takes the run back itself and completes.  The reader then looks again,
// finds no journal, and reads the finished check-in: it never applies the
// journal it saw before.
TEST(Race, AWriterArrivingWhileAReaderRollsBackKeepsItsRun) {
  Project p("race_rollback");
  start_project(p);
  plat_test::RunOptions crash;
  crash.cwd = p.dir();
  crash.env = {std::string(plat::kCrashVar) + "=12"};
  ASSERT_EQ(plat_test::run_program(bin("stower"), {"-i", "PROJ"}, crash).status, plat::kCrashStatus);
  ASSERT_TRUE(fs::exists(p.path("PROJ-journal")));
  Paused reader(p, "blk-reader-recover", "stowlog", {"PROJ", "a.c"});
  ASSERT_TRUE(reader.reached());
  plat_test::Run w = p.stower({"-i", "PROJ"});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.err.find("File 'a.c' added at 1.0.1"), std::string::npos) << w.err;
  plat_test::Run r = reader.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1.0.1"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(p.path("PROJ-journal")));
  EXPECT_TRUE(logged(p, "1.0.1"));
}

// A folder put in the journal's place, so that its removal fails (the
// journal kept beside it), and the journal put back.
void block_journal_removal(const std::string& journal) {
  fs::rename(journal, journal + ".kept");
  fs::create_directory(journal);
}
void journal_back(const std::string& journal) {
  fs::remove(journal);
  fs::rename(journal + ".kept", journal);
}

// A commit whose journal cannot be removed (a folder stands under its name
// at that moment) is no commit: the run ends with error 14, its changes
// are taken back at the next opening, and nothing of them was announced.
// -c commits the files' check-in on its own before it asks for the text
// ("blk-commit"); the close commits the rest ("blk-close-commit").
TEST(Race, ACommitThatFailsAnnouncesNothingOfWhatItTakesBack) {
  struct Case {
    const char* name;
    const char* point;
    std::vector<std::string> args;
    const char* input;
    const char* said;       // the whole of what the run says
    bool revision_kept;     // a.c's revision 1.0.1 is there after the next opening
    const char* note_key;   // an item the run would have made, gone again ("" none)
    bool b_unstorable = false;  // b.c changed to hold a NUL byte: a warning said after a.c's line
  };
  const std::string failed = "Error while writing to File: PROJ\n";
  const Case cases[] = {
      {"i", "blk-close-commit", {"-i", "PROJ"}, "", "Latest version is 1.0\n", false, ""},
      // The lines said after an announcement go out all the same.
      {"i_warning", "blk-close-commit", {"-i", "PROJ"}, "",
       "Latest version is 1.0\nFile 'b.c' holds a NUL or Ctrl+Z byte that a Project File cannot keep - Skipping\n",
       false, "", true},
      {"c_before_prompt", "blk-commit", {"-c", "PROJ"}, "why\n", "Latest version is 1.0\n", false, "comment*1.0.0"},
      {"c_at_close", "blk-close-commit", {"-c", "PROJ"}, "why\n",
       "Latest version is 1.0\nFile 'a.c' added at 1.0.1\nEnter comment text. ^D to end.\n", true, "comment*1.0.0"},
      {"s", "blk-close-commit", {"-s", "PROJ"}, "a set\n",
       "Latest version is 1.0\nEnter Set text. ^D to end. Text is required or Set will not be saved.\n", false,
       "set*1.0.0"},
      {"v", "blk-close-commit", {"-v1.1", "PROJ", "a.c"}, "", "Processing New Version 1.1\n", false, "a.c*1.1.0"},
      {"u", "blk-close-commit", {"-u", "PROJ"}, "y", nullptr, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p(c.name);
    start_project(p);
    if (c.b_unstorable) p.put("b.c", std::string("b\0c\n", 4));
    if (c.args[0] == "-u") {
      ASSERT_EQ(p.stower({"-i", "PROJ"}).status, 0);
    }
    Paused run(p, c.point, "stower", c.args, c.input);
    ASSERT_TRUE(run.reached());
    const std::string journal = p.path("PROJ-journal");
    block_journal_removal(journal);
    plat_test::Run r = run.finish();
    EXPECT_EQ(r.status, 14) << r.err;
    if (c.said) {
      EXPECT_EQ(r.err, c.said + failed);
    } else {
      EXPECT_EQ(r.err.find("undone"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Undo process is complete"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(failed), std::string::npos) << r.err;
    }
    journal_back(journal);
    const stower_test::Items items = p.items();  // the next opening takes the run back
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(items.count("a.c*1.0.1"), c.revision_kept ? 1u : 0u) << stower_test::describe(items);
    if (*c.note_key) {
      EXPECT_EQ(items.count(c.note_key), 0u) << stower_test::describe(items);
    }
    EXPECT_EQ(tool(p, "stowcheck", {"PROJ"}).status, 0);
  }
}

// Ctrl+C while the comment is typed, after -c made its revisions last: the
// roll-back is a change of its own.  When its commit fails, the run ends
// with error 14, announces no undo, and the revisions it announced stay
// (the comment, journalled after the first commit, is taken back), so -u
// still takes them back.
TEST(Race, ARollBackAfterCtrlCThatCannotBeCommittedLeavesTheAnnouncedRevisions) {
  Project p("race_ctrlc");
  start_project(p);
  const stower_test::Items before = p.items();
  Paused run(p, "blk-close-commit", "/bin/sh", {"-c", stower_fixture::kCtrlCDuringText, bin("stower"), "-c"});
  ASSERT_TRUE(run.reached());
  const std::string journal = p.path("PROJ-journal");
  block_journal_removal(journal);
  run.finish();
  const std::string said = plat_test::read_file(p.path("said"));
  EXPECT_NE(said.find("File 'a.c' added at 1.0.1\nEnter comment text. ^D to end.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Ctrl+C detected!  Beginning UNDO procedure.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Error while writing to File: PROJ\nstatus 14\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("undone"), std::string::npos) << said;
  EXPECT_EQ(said.find("Undo process is complete"), std::string::npos) << said;
  journal_back(journal);
  const stower_test::Items middle = p.items();  // the next opening takes the roll-back back
  EXPECT_TRUE(middle.count("a.c*1.0.1")) << stower_test::describe(middle);
  EXPECT_FALSE(middle.count("comment*1.0.0")) << stower_test::describe(middle);
  plat_test::Run undo = p.stower({"-u", "PROJ"}, "y");
  EXPECT_EQ(undo.status, 0) << undo.err;
  auto without_undo = [](stower_test::Items items) {
    std::erase_if(items, [](const auto& item) {
      return item.first.rfind("*undo*", 0) == 0 || item.first.rfind("*old*", 0) == 0;
    });
    return items;
  };
  EXPECT_EQ(p.items(), without_undo(before)) << stower_test::describe(p.items());
}

}  // namespace
