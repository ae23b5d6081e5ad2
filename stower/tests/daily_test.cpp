// The check-in tool in a day's use: members without a revision, edits in
// the second of a check-in, file names that match nothing or look like
// patterns, listings that share a name, runs that could not store all,
// temporary files of killed runs, a folder it cannot write in.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/platform.h"
#include "platform/testing/run_pty.h"
#include "project/records.h"
#include "stower/tests/stower_fixture.h"

namespace {

namespace fs = std::filesystem;
using stower_fixture::Project;
using stower_fixture::temporary_files;
using stower_test::Items;

plat_test::Run tool(const Project& p, const char* program, const std::vector<std::string>& args) {
  plat_test::RunOptions o;
  o.cwd = p.dir();
  return plat_test::run_program(stower_fixture::bin(program), args, o);
}

// A member that -v could not store is stored by a later -i once it can
// be, warned about while it cannot, and never blocks the members after it.
TEST(Daily, MemberWithoutARevisionIsStoredLater) {
  Project p("norev");
  p.put("a.c", "a\n");
  p.put("b.c", std::string("b\0\n", 3));  // not storable when the version is made
  p.put("c.c", "c\n");
  p.put("r.c", "r\n");
  p.read_only("r.c", true);
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "*.c"}).status, 0);
  ASSERT_EQ(p.items().count("*rev*b.c*1.0"), 0u);

  // -d and stowcheck: a member never stored, no error.
  p.put("c.c", "c2\n");
  auto run = p.stower({"-d", "PROJ", "b.c", "r.c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "File 'b.c' has no stored revision at 1.0 - Skipping\n"
            "File 'r.c' has no stored revision at 1.0 - Skipping\n");
  run = tool(p, "stowcheck", {"PROJ"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("note: 'b.c' is a member of version 1.0 without a stored revision\n"),
            std::string::npos)
      << run.out;

  // Still not storable: warned, and the members after it are checked in.
  run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "File 'b.c' holds a NUL or Ctrl+Z byte that a Project File cannot keep - Skipping\n"
            "File 'c.c' added at 1.0.1\n"
            "Unable to access File 'r.c' - Skipping\n");

  // Storable now: revision 0, as -v gives it, and the comment names it.
  p.put("b.c", "b\n");
  p.read_only("r.c", false);
  run = p.stower({"-c", "PROJ"}, "why\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "File 'b.c' added at 1.0.0\n"
            "File 'r.c' added at 1.0.0\n"
            "Enter comment text. ^D to end.\n"
            "Comment text saved as Comment #1.0.0\n");
  Items items = p.items();
  EXPECT_EQ(items["b.c*1.0.0"], records::encode_header(p.stamp("b.c"), records::kFull) + "b\n");
  run = tool(p, "stowcheck", {"PROJ"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("note:"), std::string::npos) << run.out;
}

// Stamps are whole seconds: a stored stamp not older than the Project
// File's last change may hide an edit of the same second, so the contents
// decide; an older one is trusted, also for a file set back to it.
TEST(Daily, EditInTheSecondOfTheCheckInIsStored) {
  Project p("racy");
  const long later = static_cast<long>(plat::now()) + 3600;  // after any change of the Project File
  p.put("a.c", "a\n");
  p.put("same.c", "s\n");
  p.put("old.c", "o\n");
  p.set_time("a.c", later);
  p.set_time("same.c", later);
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "*.c"}).status, 0);
  p.put("a.c", "a, edited in the same second\n");
  p.set_time("a.c", later);
  p.put("old.c", "o, time set back\n");
  {  // old.c: set back to the stamp it was stored with.
    records::RecordHeader h;
    ASSERT_TRUE(records::decode_header(p.items()["old.c*1.0.0"], &h));
    p.set_time("old.c", h.stamp);
  }
  auto run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Latest version is 1.0\nFile 'a.c' added at 1.0.1\n");
  run = p.stower({"-d", "PROJ"});
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "File 'a.c' has not changed since last STOWER\n"
            "File 'old.c' has not changed since last STOWER\n"
            "File 'same.c' has not changed since last STOWER\n");
  run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.err, "Latest version is 1.0\n");
}

// File arguments that match nothing are named; when none matches, nothing
// is done.  '[', ']' and '\' are ordinary characters; a folder or a FIFO
// named gets the warning of a file that cannot be stored.
TEST(Daily, FileArgumentsThatMatchNothing) {
  Project p("nomatch");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  p.put("a.c", "a2\n");
  fs::create_directory(p.path("sub"));
  ASSERT_TRUE(plat_test::make_fifo(p.path("fifo.c")));
  const Items before = p.items();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-c", "PROJ", "a.x"}, "No file matches 'a.x'\n"},
      {{"-i", "PROJ", "*.x", "b?.c"}, "No file matches '*.x'\nNo file matches 'b?.c'\n"},
      {{"-d", "PROJ", "a.x"}, "No file matches 'a.x'\n"},
      {{"-v1.1", "PROJ", "a.x"}, "No file matches 'a.x'\n"},
      {{"-i", "PROJ", "sub", "fifo.c"},
       "Unable to access File 'sub' - Skipping\nUnable to access File 'fifo.c' - Skipping\n"},
      {{"-i", "PROJ", "a[.]c"}, "No file matches 'a[.]c'\n"},
  };
  for (const Case& c : cases) {
    auto run = p.stower(c.args, "comment\n");
    EXPECT_EQ(run.status, 22) << c.args[2];
    EXPECT_EQ(run.err, c.err + "No file matched the file names given - nothing was done\n") << c.args[2];
    EXPECT_EQ(p.items(), before) << c.args[2];
  }
  auto run = p.stower({"-i", "PROJ", "a.x", "a.c"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "No file matches 'a.x'\nLatest version is 1.0\nFile 'a.c' added at 1.0.1\n");

  p.put("a1.c", "1\n");
  p.put("a[1].c", "brackets\n");
  p.put("back\\slash.c", "backslash\n");
  run = p.stower({"-v1.0", "PROJ", "a[1].c", "back\\slash.c", "fifo.c"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Unable to access File 'fifo.c' - Skipping\n"
            "Version 1.0 had 1 files\n"
            "File 'a[1].c' added at 1.0.0\n"
            "File 'back\\slash.c' added at 1.0.0\n");
  EXPECT_EQ(p.items().count("a1.c*1.0.0"), 0u);
}

// Two members whose names differ only after the first point: the second
// listing is named after its whole name.
TEST(Daily, TwoListingsOneShortName) {
  Project p("listings");
  p.put("prog.c", "c\n");
  p.put("prog.h", "h\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "prog.*"}).status, 0);
  p.put("prog.c", "c2\n");
  p.put("prog.h", "h2\n");
  auto run = p.stower({"-d", "PROJ"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "Differences for prog.c are stored in prog.__D\n"
            "Differences for prog.h are stored in prog.h.__D\n");
  EXPECT_NE(plat_test::read_file(p.path("prog.__D")).find("c2"), std::string::npos);
  EXPECT_NE(plat_test::read_file(p.path("prog.h.__D")).find("h2"), std::string::npos);
}

// The temporary files of runs that were killed are removed; those of a
// living process and names of another form are left.
TEST(Daily, LitterOfKilledRunsIsRemoved) {
  Project p("litter");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  p.put("a.c", "b\n");
  const std::string alive = std::to_string(plat::process_id());
  for (const std::string& name : {std::string("$$TEMP$$.2147483646.$T$"), std::string("$$TEMP$$.2147483646-2.$S$"),
                                  "$$TEMP$$." + alive + ".$T$", std::string("$$TEMP$$.x.$T$")})
    plat_test::write_file(p.path(name), "left\n");
  auto run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(temporary_files(p), "$$TEMP$$." + alive + ".$T$\n$$TEMP$$.x.$T$\n");
}

// A folder where the temporary files cannot be made: said before anything
// changes.
TEST(Daily, FolderNotWritable) {
  Project p("readonlyfolder");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  p.put("a.c", "b\n");
  const Items before = p.items();
  fs::permissions(p.dir(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  for (const char* command : {"-i", "-d"}) {
    auto run = p.stower({command, "PROJ"});
    EXPECT_EQ(run.status, 23) << command;
    EXPECT_EQ(run.err,
              "Latest version is 1.0\n"
              "The current folder is not writable: stower keeps its temporary files there\n"
              "Unable to write temporary files in the current folder\n")
        << command;
  }
  fs::permissions(p.dir(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(p.items(), before);
}

// A changed member that a fault kept from being stored: the run goes on
// with the others and ends with status 21; a missing comparison tool is
// named once, with where it was looked for.
TEST(Daily, RunThatCouldNotStoreEverythingFails) {
  Project p("faults");
  p.put("a.c", "a\n");
  p.put("b.c", "b\n");
  p.put("c.c", "c\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "*.c"}).status, 0);
  p.put("a.c", "a2\n");
  p.put("b.c", std::string("b\0\n", 3));
  p.put("c.c", "c2\n");
  const Items before = p.items();
  const std::string tools = p.tool_copy();
  plat_test::RunOptions o;
  o.cwd = p.dir();
  o.env = {"PATH=/nonexistent"};
  auto run = plat_test::run_program(tools + "/stower", {"-i", "PROJ"}, o);
  EXPECT_EQ(run.status, 21);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "The comparison tool 'varix' was found neither in " + fs::path(tools).lexically_normal().string() +
            " nor on PATH\n"
            "Unable to compare File 'a.c' - Skipping\n"
            "File 'b.c' holds a NUL or Ctrl+Z byte that a Project File cannot keep - Skipping\n"
            "Unable to compare File 'c.c' - Skipping\n"
            "Not every changed file was stored: 3 files skipped because of a fault\n");
  EXPECT_EQ(p.items(), before);
  // With the tool: the others are stored, the status still says one was not.
  run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 21);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "File 'a.c' added at 1.0.1\n"
            "File 'b.c' holds a NUL or Ctrl+Z byte that a Project File cannot keep - Skipping\n"
            "File 'c.c' added at 1.0.1\n"
            "Not every changed file was stored: 1 file skipped because of a fault\n");
  // Unchanged and read-only members are no fault.
  p.read_only("b.c", true);
  run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 0);
}

// The undo of the first -v leaves a Project File without a version: sound.
TEST(Daily, ProjectWithoutAVersionIsSound) {
  Project p("empty");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  ASSERT_EQ(p.stower({"-u", "PROJ"}, "y").status, 0);
  auto run = tool(p, "stowcheck", {"PROJ"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("missing"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("PROJ: no problems (0 versions"), std::string::npos) << run.out;
}

// At a terminal one Ctrl+D at the start of a line ends the typed text.
TEST(Daily, OneCtrlDEndsTheComment) {
  Project p("ctrld");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  p.put("a.c", "b\n");
  plat_test::RunOptions o;
  o.cwd = p.dir();
  o.timeout_seconds = 10;
  auto pty = plat_test::run_program_pty(stower_fixture::bin("stower"), {"-c", "PROJ"}, o,
                                        "^D to end.\n", "a comment\n\x04");
  EXPECT_EQ(pty.run.status, 0) << pty.run.err;
  EXPECT_EQ(pty.run.err,
            "Latest version is 1.0\nFile 'a.c' added at 1.0.1\nEnter comment text. ^D to end.\n"
            "Comment text saved as Comment #1.0.0\n");
}

}  // namespace
