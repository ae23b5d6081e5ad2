// The command line of the built check-in tool: usage errors and the error
// table's codes, with their exact messages (each ending its line, and the
// reason an open failed on a line of its own) and exit statuses.
#include <gtest/gtest.h>

#include "blockstore/blockstore.h"
#include "stower/tests/stower_fixture.h"

namespace {

using stower_fixture::Project;

const std::string kUsage =
    "STOWER, version 1.3  --  QARN file stower utility\n"
    "\n"
    "Usage: STOWER -vM.N project file..file\n"
    "         -or-\n"
    "       STOWER -i[M.N] project [file..file]\n"
    "         -or-\n"
    "       STOWER -c[M.N] project [file..file]\n"
    "         -or-\n"
    "       STOWER -s[M.N] project\n"
    "         -or-\n"
    "       STOWER -d[M.N] project [file..file]\n"
    "         -or-\n"
    "       STOWER -u project\n"
    "\n"
    "Where:   M.N         Version level to be updated. (optional with -i form)\n"
    "         project     Name of the project database file.\n"
    "         file        Source file(s) to update. (optional with -i form)\n"
    "                     File names may contain wildcards\n";

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;
  std::string input = "";
};

// Each case runs in a folder holding the Project File PROJ (version 1.0
// with the members a.c and r.c, r.c read-only when the version was made
// and so without revisions), the plain file "plain" and a.c unchanged.
// A usage fault names what was wrong on a line before the usage text.
TEST(CommandLine, UsageAndErrorTable) {
  const std::vector<Case> cases = {
      {"no_arguments", {}, 1, kUsage},
      {"one_argument", {"-i"}, 1, "No Project File named after the switch\n" + kUsage},
      {"no_switch_character", {"i1.0", "PROJ"}, 1,
       "'i1.0' is not a switch: a switch begins with '-'\n" + kUsage},
      {"unknown_letter", {"-x", "PROJ"}, 1,
       "Unknown switch '-x': the commands are -v, -i, -c, -s, -d and -u\n" + kUsage},
      {"letter_missing", {"-", "PROJ"}, 1,
       "Unknown switch '-': the commands are -v, -i, -c, -s, -d and -u\n" + kUsage},
      {"set_with_files", {"-s", "PROJ", "a.c"}, 1, "-s takes no file names ('a.c' given)\n" + kUsage},
      {"undo_with_files", {"-u", "PROJ", "a.c"}, 1, "-u takes no file names ('a.c' given)\n" + kUsage},
      {"version_command_without_version", {"-v", "PROJ", "a.c"}, 1, "-v needs a version: -vM.N\n" + kUsage},
      {"undo_with_version", {"-u1.0", "PROJ"}, 1, "-u takes no version: it undoes the last run\n" + kUsage},
      {"one_number_only", {"-i1", "PROJ"}, 1, "'1' is not a version: write it as M.N, as in -i1.0\n" + kUsage},
      {"point_without_second_number", {"-i1.", "PROJ"}, 1,
       "'1.' is not a version: write it as M.N, as in -i1.0\n" + kUsage},
      {"blank_before_point", {"-i1 .0", "PROJ"}, 1,
       "'1 .0' is not a version: write it as M.N, as in -i1.0\n" + kUsage},
      {"number_past_16_bits", {"-i1.40000", "PROJ"}, 1,
       "'1.40000' is not a version: write it as M.N, as in -i1.0\n" + kUsage},
      {"absolute_path_is_no_switch", {"/tmp/x", "PROJ"}, 1, "'/tmp/x' is a path, not a switch\n" + kUsage},
      {"no_such_version", {"-i5.0", "PROJ"}, 2, "No such version: 5.0\n"},
      {"no_such_version_for_d", {"-d1.1", "PROJ", "a.c"}, 2, "No such version: 1.1\n"},
      {"slash_switch_trailing_ignored", {"/I1.2x", "PROJ"}, 2, "No such version: 1.2\n"},
      {"leading_blanks_and_sign", {"-i +1. 7", "PROJ"}, 2, "No such version: 1.7\n"},
      {"upper_case_letter", {"-I1.0", "PROJ", "a.c"}, 0, ""},
      {"missing_project", {"-i", "NOPE"}, 13, "Unable to open Project Database: NOPE\nReason: no such file\n"},
      {"not_a_project_v", {"-v1.0", "plain"}, 13,
       "The file 'plain' already exists and is NOT a Project File!\n"
       "Unable to open Project Database: plain\n"},
      {"not_a_project_i", {"-i", "plain"}, 13,
       "Unable to open Project Database: plain\nReason: not a Project File\n"},
      {"project_is_a_folder", {"-d", "sub"}, 13, "Unable to open Project Database: sub\nReason: a directory\n"},
      {"undo_refused", {"-u", "PROJ"}, 15,
       "\aPreparing to UNDO previous changes in Project File.\n\n"
       "WARNING!!  This will remove all changes made in the most recent STOWER.\n"
       "           You must run STOWER again to reinstate them.\n\n"
       "NOTE!!     This DOES NOT ALTER any source files on disk.  Only the contents\n"
       "           of the Project File are altered.\n\n"
       "Are you sure you want to proceed?  No!\nUndo aborted at user request\n",
       "n"},
  };
  for (const auto& c : cases) {
    Project p("cli");
    p.put("a.c", "a\n");
    p.put("r.c", "r\n");
    p.read_only("r.c", true);
    p.put("plain", "not a block file\n");
    std::filesystem::create_directory(p.path("sub"));
    ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c", "r.c"}).status, 0);
    p.read_only("r.c", false);
    const auto before = p.items();
    auto run = p.stower(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(p.items(), before) << c.name;  // nothing changed
  }
}

// What stands at the temporary files' old fixed names is another run's:
// left alone, while this run uses names of its own and removes them.
TEST(CommandLine, TemporaryFilesOfOtherRunsAreLeftAlone) {
  Project p("temps");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  p.put("a.c", "b\n");
  std::filesystem::create_directory(p.path("$$TEMP$$.$T$"));
  plat_test::write_file(p.path("$$TEMP$$.$S$"), "theirs\n");
  auto run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Latest version is 1.0\nFile 'a.c' added at 1.0.1\n");
  EXPECT_TRUE(std::filesystem::is_directory(p.path("$$TEMP$$.$T$")));
  EXPECT_EQ(plat_test::read_file(p.path("$$TEMP$$.$S$")), "theirs\n");
  std::filesystem::remove(p.path("$$TEMP$$.$T$"));
  std::filesystem::remove(p.path("$$TEMP$$.$S$"));
  EXPECT_EQ(stower_fixture::temporary_files(p), "");
}

// --help: the usage text and a line for what each command does.
TEST(CommandLine, HelpSaysWhatEachCommandDoes) {
  Project p("help");
  auto run = p.stower({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, kUsage.size()), kUsage);
  for (const char* command : {"\n  -vM.N ", "\n  -i ", "\n  -c ", "\n  -s ", "\n  -d ", "\n  -u "})
    EXPECT_NE(run.out.find(command), std::string::npos) << command;
}

TEST(CommandLine, NoVersionListNoUndo) {
  Project p("cli2");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  // The version taken back: no Version List left, so -i has none to read.
  auto run = p.stower({"-u", "PROJ"}, "y");
  ASSERT_EQ(run.status, 0) << run.err;
  run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err, "Unable to access Version List: *ver\n");
  run = p.stower({"-u", "PROJ"}, "y");
  EXPECT_EQ(run.status, 16);
  EXPECT_EQ(run.err, "No Undo information in Project file\n");
  EXPECT_TRUE(p.items().empty());
}

// A Project File another program holds open for writing is neither created
// over nor called "not a Project File": every tool says it is in use and
// leaves it as it is.
TEST(CommandLine, ProjectHeldByAnotherProgram) {
  Project p("held");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  p.put("a.c", "b\n");
  const std::string before = plat_test::read_file(p.path("PROJ"));
  int h = open_blk_rw(p.path("PROJ").c_str());
  ASSERT_GE(h, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"-i", "PROJ", "a.c"}, {"-v2.0", "PROJ", "a.c"}, {"-u", "PROJ"}};
  for (const auto& args : commands) {
    const std::string& command = args[0];
    auto run = p.stower(args, "y");
    EXPECT_EQ(run.status, 13) << command;
    EXPECT_EQ(run.err,
              "The file 'PROJ' is in use by another program!\n"
              "Unable to open Project Database: PROJ\n")
        << command;
  }
  for (const char* tool : {"stowlog", "stowcheck"}) {
    plat_test::RunOptions o;
    o.cwd = p.dir();
    auto run = plat_test::run_program(stower_fixture::bin(tool), {"PROJ"}, o);
    EXPECT_EQ(run.status, 2) << tool;
    EXPECT_NE(run.err.find("it is in use by another program"), std::string::npos) << run.err;
  }
  clos_blk(h);
  EXPECT_EQ(plat_test::read_file(p.path("PROJ")), before);
}

}  // namespace
