// The shared frame's failure paths that only a fault can reach.
#include "appliers/melda/melda.h"
#include "appliers/peekvarix/peekvarix.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "appliers/tests/run_in_process.h"
#include "platform/platform.h"

namespace {

struct Tool {
  const char* name;
  int (*run)(int, char**);
};

const Tool tools[] = {{"MELDA", melda::run}, {"PEEKVARIX", peekvarix::run}};

class Faulted : public ::testing::Test {
 protected:
  void TearDown() override { plat::reset_faults(); }
};

TEST_F(Faulted, BreakHandlerNotInstalled) {
  for (const Tool& t : tools) {
    const std::string dir = plat_test::make_temp_dir("brk");
    plat_test::write_file(dir + "/s", "");
    plat_test::write_file(dir + "/f", "a\n");
    std::string args[] = {"tool", dir + "/s", dir + "/f", dir + "/d"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    plat::faults().fail_break_install = 1;
    ::testing::internal::CaptureStderr();
    const int status = t.run(4, argv);
    const std::string err = ::testing::internal::GetCapturedStderr();
    plat::reset_faults();
    EXPECT_EQ(status, 250) << t.name;
    EXPECT_EQ(err, std::string("Could not set Ctrl+C handler in ") + t.name +
                       ".  Please report this to the author!\n");
    EXPECT_FALSE(plat_test::file_exists(dir + "/d")) << t.name;

    // The argument count is tested first: too few arguments show the usage.
    plat::faults().fail_break_install = 1;
    ::testing::internal::CaptureStderr();
    const int short_status = t.run(3, argv);
    ::testing::internal::GetCapturedStderr();
    plat::reset_faults();
    EXPECT_EQ(short_status, 1) << t.name;
    std::filesystem::remove_all(dir);
  }
}

TEST_F(Faulted, DestinationNotWrittenInFull) {
  // A full disk is not passed off as a complete run.
  for (const Tool& t : tools) {
    plat::faults().write_countdown = 1;
    ::testing::internal::CaptureStderr();
    const auto r = applier_test::apply(t.run, "", "a\nb\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    plat::reset_faults();
    EXPECT_EQ(r.status, 4) << t.name;
    EXPECT_NE(err.find(std::string(t.name) + ": Unable to write destination file \""),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\" - Abort!\n"), std::string::npos) << err;
  }
}

// Runs a tool in-process in a fresh directory whose "dest" holds an old
// text; returns the status, standard error, the destination and what else
// the directory holds.
struct Outcome {
  int status;
  std::string err, dest;
  std::vector<std::string> others;
};

Outcome run_over_old(const Tool& t, const std::string& script, const std::string& source) {
  const std::string dir = plat_test::make_temp_dir("old");
  plat_test::write_file(dir + "/script", script);
  plat_test::write_file(dir + "/source", source);
  plat_test::write_file(dir + "/dest", "old destination\n");
  std::string args[] = {"tool", dir + "/script", dir + "/source", dir + "/dest"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
  ::testing::internal::CaptureStderr();
  Outcome o;
  o.status = t.run(4, argv);
  o.err = ::testing::internal::GetCapturedStderr();
  o.dest = plat_test::read_file(dir + "/dest");
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name != "script" && name != "source" && name != "dest") o.others.push_back(name);
  }
  std::filesystem::remove_all(dir);
  for (const char* name : {"/script\"", "/source\""}) {  // the folder varies: keep only the name
    for (size_t at; (at = o.err.find(dir + name)) != std::string::npos;) o.err.replace(at, dir.size() + 1, "");
  }
  return o;
}

TEST_F(Faulted, FailedRunLeavesTheOldDestination) {
  struct Case {
    const char* name;
    int read_countdown;
    int write_countdown;
    int status;
    std::string err;  // with TOOL for the tool's name
  };
  // The script is read first; the source's first read comes with the
  // first SKIP; the destination is written when it is closed.
  const Case cases[] = {
      {"script_read_fails", 1, 0, 2, "TOOL: Unable to read script file \"script\" - Abort!\n"},
      {"source_read_fails", 2, 0, 3, "TOOL: Unable to read source file \"source\" - Abort!\n"},
      {"write_fails", 0, 1, 4, "TOOL: Unable to write destination file \""},
  };
  for (const Tool& t : tools) {
    for (const Case& c : cases) {
      plat::faults().read_countdown = c.read_countdown;  // that one transfer alone fails
      plat::faults().write_countdown = c.write_countdown;
      const Outcome o = run_over_old(t, "./SKIP 1\n./DELETE 1\n", "a\nb\nc\n");
      plat::reset_faults();
      std::string err = c.err;
      err.replace(err.find("TOOL"), 4, t.name);
      const std::string where = std::string(t.name) + " " + c.name;
      EXPECT_EQ(o.status, c.status) << where;
      EXPECT_EQ(o.err.substr(0, err.size()), err) << where;
      EXPECT_EQ(o.dest, "old destination\n") << where;
      EXPECT_TRUE(o.others.empty()) << where << ": " << o.others.front();
    }
  }
}

// Text after a 0x1A byte is not read (text mode): the user is told when
// that cut a script or a source short; the run and its status stand.
TEST(CtrlZ, WarnedWhenItEndsAFileEarly) {
  struct Case {
    const char* name;
    std::string script, source;
    std::string melda_dest;
    std::vector<const char*> warned[2];  // by MELDA, by PEEKVARIX: "script", "source"
  };
  // PEEKVARIX reads no source beyond the last command; MELDA copies it.
  const Case cases[] = {
      {"inside_the_source", "./SKIP 1\n./DELETE 1\n", "a\nb\nc\x1A" "d\n", "a\nc", {{"source"}, {}}},
      {"inside_a_deleted_source_line", "./DELETE 1\n", "a\x1A" "b\n", "", {{"source"}, {"source"}}},
      {"inside_the_script", "./INSERT 1\nx\x1A" "y\n", "a\n", "xa\n", {{"script"}, {"script"}}},
      {"inside_both", "./DELETE 1\n\x1A./SKIP 1\n", "a\n\x1A" "b\n", "", {{"script", "source"}, {"script"}}},
      // A 0x1A as the last byte is the old end mark: nothing is lost.
      {"last_byte_of_the_source", "./DELETE 1\n", "a\nb\n\x1A", "b\n", {{}, {}}},
      {"last_byte_of_the_script", "./DELETE 1\n\x1A", "a\nb\n", "b\n", {{}, {}}},
      // Reading never reached it: nothing was cut short.
      {"source_not_read_that_far", "./INSERTEOF\nx\n", "a\n\x1A" "b\n", "x\n", {{}, {}}},
  };
  for (size_t i = 0; i < std::size(tools); ++i) {
    const Tool& t = tools[i];
    for (const Case& c : cases) {
      const Outcome o = run_over_old(t, c.script, c.source);
      const std::string where = std::string(t.name) + " " + c.name;
      EXPECT_EQ(o.status, 0) << where;
      std::string err;
      for (const char* which : c.warned[i])
        err += std::string(t.name) + ": Reading stopped at a Ctrl+Z byte inside " + which + " file \"" + which +
               "\" - Warning!\n";
      EXPECT_EQ(o.err, err) << where;
      if (i == 0) {
        EXPECT_EQ(o.dest, c.melda_dest) << where;
      }
    }
  }
}

TEST(Break, ChangesNothing) {
  // The handler stays installed after a run; a break neither ends the
  // process nor changes the next run.
  for (const Tool& t : tools) {
    const auto before = applier_test::apply(t.run, "./DELETE 1\n", "a\nb\n");
    std::raise(SIGINT);
    const auto after = applier_test::apply(t.run, "./DELETE 1\n", "a\nb\n");
    EXPECT_EQ(before.status, 0) << t.name;
    EXPECT_EQ(after.status, 0) << t.name;
    EXPECT_EQ(before.dest, after.dest) << t.name;
  }
}

}  // namespace
