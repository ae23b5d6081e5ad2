// memory_test.cpp - memory refused (an address-space limit far below what a
// 6 MB member and its 6 MB script need) ends each program with its own
// message and status, never with an abort; the Project File stays usable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/run_program.h"

namespace {

// prlimit(1) from PATH; empty when there is none.
std::string prlimit_program() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && plat_test::file_exists(dir + "/prlimit")) return dir + "/prlimit";
  return "";
}

constexpr long kLimit = 16 * 1000 * 1000;  // bytes of address space

// Each test works in a folder of its own and runs the built programs
// there, with or without the limit.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    prlimit = prlimit_program();
    if (prlimit.empty()) GTEST_SKIP() << "no prlimit";
    dir = plat_test::make_temp_dir("memory");
    opt.cwd = dir;
    opt.no_stdin = true;
  }
  plat_test::Run tool(const std::string& name, std::vector<std::string> args, bool limited) const {
    if (!limited) return plat_test::run_program(plat_test::bin_dir() + "/" + name, args, opt);
    args.insert(args.begin(), {"--as=" + std::to_string(kLimit), plat_test::bin_dir() + "/" + name});
    return plat_test::run_program(prlimit, args, opt);
  }
  std::string prlimit, dir;
  plat_test::RunOptions opt;
};

TEST_F(Memory, RefusedMemoryEndsEachProgramWithItsStatus) {
  std::string text;
  while (text.size() < 6000000) text += std::string(79, 'x') + "\n";
  plat_test::write_file(dir + "/z.txt", text);
  ASSERT_EQ(tool("stower", {"-v1.0", "P", "z.txt"}, false).status, 0);
  // Every line changed, so that the stored script is as large as the text
  // (stowlog reads a script to count its lines, never a whole text).
  for (char& c : text)
    if (c == 'x') c = 'y';
  plat_test::write_file(dir + "/z.txt", text);
  ASSERT_TRUE(plat::set_file_mtime((dir + "/z.txt").c_str(), 1700000000u));
  ASSERT_EQ(tool("stower", {"-i", "P"}, false).status, 0);

  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* err;  // what standard error ends with
  } cases[] = {
      {"stowget", {"P", "z.txt"}, 7, "stowget: not enough memory\n"},
      {"stowlog", {"P"}, 7, "stowlog: not enough memory\n"},
      {"stowcheck", {"P"}, 7, "stowcheck: not enough memory\n"},
      {"stowexport", {"P"}, 7, "stowexport: not enough memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    plat_test::Run r = tool(c.program, c.args, true);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), std::string(c.err).size())), c.err);
    EXPECT_EQ(tool(c.program, c.args, false).status, 0) << "without the limit";
  }

  // A check-in that memory fails ends with error 7; the next one stores.
  plat_test::write_file(dir + "/z.txt", text + "one more line\n");
  plat_test::Run r = tool("stower", {"-i", "P"}, true);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 29)), "Unable to allocate File List\n");
  r = tool("stower", {"-i", "P"}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("File 'z.txt' added at 1.0.2\n"), std::string::npos) << r.err;
  EXPECT_EQ(tool("stowcheck", {"P"}, false).status, 0);
}

// The export holds one text at a time: 16 revisions of a 1 MB member
// export under the limit that a 6 MB member's single text exceeds.
TEST_F(Memory, AnExportHoldsOneTextAtATime) {
  std::vector<std::string> lines;
  for (int i = 0; i < 13000; ++i) lines.push_back("line " + std::to_string(i) + " " + std::string(70, 'x') + "\n");
  constexpr int kRevisions = 16;
  for (int k = 0; k < kRevisions; ++k) {
    lines[static_cast<size_t>(k) * 700] = "edited in round " + std::to_string(k) + "\n";
    std::string text;
    for (const std::string& line : lines) text += line;
    plat_test::write_file(dir + "/z.txt", text);
    ASSERT_TRUE(plat::set_file_mtime((dir + "/z.txt").c_str(), 1700000000u + static_cast<uint32_t>(k)));
    std::vector<std::string> args{"-i", "P"};
    if (k == 0) args = {"-v1.0", "P", "z.txt"};
    ASSERT_EQ(tool("stower", args, false).status, 0);
  }
  const plat_test::Run free = tool("stowexport", {"P"}, false);
  ASSERT_EQ(free.status, 0) << free.err;
  ASSERT_GT(free.out.size(), kLimit);
  const plat_test::Run limited = tool("stowexport", {"P"}, true);
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_TRUE(limited.out == free.out) << limited.out.size() << " bytes out";
}

}  // namespace
