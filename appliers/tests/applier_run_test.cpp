// The shared frame's failure paths that only a fault can reach.
#include "appliers/melda/melda.h"
#include "appliers/peekvarix/peekvarix.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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
