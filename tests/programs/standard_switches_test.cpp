// --help and --version, answered alike by every program: the usage text
// the program already shows, now on standard output with status 0, and one
// line with the program's name and the tool set's version.  Nothing else on
// the command lines changes: the old ways to the usage text keep their
// stream and status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/child_program.h"
#include "platform/testing/run_program.h"

namespace {

struct Program {
  const char* name;
  std::vector<std::string> usage_args;  // a command line that shows the usage text
  int usage_status;                     // ... with this status
  bool usage_on_stdout;                 // ... on this stream
};

const Program kPrograms[] = {
    {"varix", {"-?"}, 2, false},     {"melda", {}, 1, false},   {"peekvarix", {}, 1, false},
    {"rebin", {}, 0, true},          {"stower", {}, 1, false},  {"stowlog", {}, 2, false},
    {"stowget", {}, 2, false},       {"stowcheck", {}, 2, false}, {"stowexport", {}, 2, false},
    {"stowdiff", {}, 2, false},
};

plat_test::RunOptions no_input() {
  plat_test::RunOptions o;
  o.no_stdin = true;
  return o;
}

std::string prog(const Program& p) { return plat_test::bin_dir() + "/" + p.name; }

TEST(StandardSwitches, HelpWritesTheUsageTextOnStandardOutput) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    plat_test::Run usage = plat_test::run_program(prog(p), p.usage_args, no_input());
    ASSERT_EQ(usage.status, p.usage_status);
    const std::string& text = p.usage_on_stdout ? usage.out : usage.err;
    ASSERT_NE(text.find("sage"), std::string::npos) << text;

    // Whatever follows --help is not looked at: no file is opened.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--help", "missing", "-z"}}) {
      plat_test::Run help = plat_test::run_program(prog(p), args, no_input());
      EXPECT_EQ(help.status, 0);
      // stower's help adds a line for what each command does.
      if (std::string(p.name) == "stower")
        EXPECT_EQ(help.out.substr(0, text.size()), text);
      else
        EXPECT_EQ(help.out, text);
      EXPECT_EQ(help.err, "");
    }
  }
}

TEST(StandardSwitches, VersionNamesTheProgramAndTheToolSetsVersion) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    plat_test::Run r = plat_test::run_program(prog(p), {"--version"}, no_input());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(p.name) + " (stower tools) " TOOLS_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
}

// An answer that could not be written is no success.
TEST(StandardSwitches, AnAnswerThatCannotBeWrittenFails) {
  for (const Program& p : kPrograms) {
    for (const char* sw : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(p.name) + " " + sw);
      plat_test::ChildOptions to_full;
      to_full.stdout_path = "/dev/full";
      plat_test::Child child(prog(p), {sw}, to_full);
      plat_test::Run r = child.finish();
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.err, std::string(p.name) + ": standard output could not be written\n");
    }
  }
}

// Only the whole word, and only first, is taken: everything else is read as
// it always was.
TEST(StandardSwitches, OtherCommandLinesAreTheProgramsOwn) {
  plat_test::Run varix = plat_test::run_program(plat_test::bin_dir() + "/varix", {"--helpx"}, no_input());
  EXPECT_EQ(varix.status, 2);
  EXPECT_EQ(varix.out, "");
  EXPECT_NE(varix.err.find("VARIX: unknown switch \"--\""), std::string::npos) << varix.err;

  const std::string dir = plat_test::make_temp_dir("switches");
  plat_test::Run melda = plat_test::run_program(plat_test::bin_dir() + "/melda",
                                                {"missing", "--help", dir + "/out"}, no_input());
  EXPECT_EQ(melda.status, 2);
  EXPECT_EQ(melda.out, "");
  EXPECT_EQ(melda.err, "MELDA: Unable to open script file \"missing\" - Abort!\n");
}

}  // namespace
