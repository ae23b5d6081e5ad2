// run_test.cpp - VARIX in-process: the break handler that cannot be
// installed, and the helpers of the command line (path join, backup name,
// switch numbers).
#include "varix/varix.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/run_program.h"

namespace {

// Arms the fault that makes installing the break handler fail, and expects status 250 with the
// fixed message on stderr. The faults are reset right after the run and before any check, so a
// failed expectation cannot leave the fault armed for later tests.
TEST(VarixRun, BreakHandlerThatCannotBeInstalled) {
  plat::faults().fail_break_install = 1;
  // varix_run takes writable char* arguments, so the words are local arrays; argv ends with
  // nullptr like a real one, and the count of 3 leaves that entry out.
  char prog[] = "varix", a[] = "a", b[] = "b";
  char* argv[] = {prog, a, b, nullptr};
  testing::internal::CaptureStderr();
  int status = varix_run(3, argv);
  std::string err = testing::internal::GetCapturedStderr();
  plat::reset_faults();
  EXPECT_EQ(status, 250);
  EXPECT_EQ(err, "Could not set Ctrl+C handler in VARIX.  Please report this to the author!\n");
}

// Runs varix in-process with the record limit armed; returns status and stderr.
std::pair<int, std::string> run_limited(std::vector<std::string> args, size_t limit) {
  // The pointers point into the strings of `args`, a by-value parameter that lives until return,
  // so they stay valid for the whole of varix_run.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The limit is set only for this run and put back to 0, the value the other tests run with.
  varix::record_limit_seam() = limit;
  testing::internal::CaptureStderr();
  int status = varix_run(static_cast<int>(args.size()), argv.data());
  std::string err = testing::internal::GetCapturedStderr();
  varix::record_limit_seam() = 0;
  return {status, err};
}

// The target changes line index 5 to "changed" and replaces indexes 50 to 89 with "new N". A limit
// of 1 fails before anything is written, a limit of 30 fails after the first block, and 0 runs to
// the end with status 0.
TEST(VarixRun, OutOfMemoryMessagesAndStatus) {
  std::string dir = plat_test::make_temp_dir("varix_oom");
  std::string source, target;
  for (int i = 0; i < 100; ++i) {
    source += "line " + std::to_string(i) + "\n";
    target += (i == 5 ? "changed" : i >= 50 && i < 90 ? "new " + std::to_string(i) : "line " + std::to_string(i)) +
              std::string("\n");
  }
  plat_test::write_file(dir + "/a", source);
  plat_test::write_file(dir + "/b", target);
  // Traced: the first five lines (indexes 0 to 4) are equal, so the block skips 5, deletes index 5
  // and inserts its new text.
  const std::string first_block = "./SKIP 5\n./DELETE 1\n./INSERT 1\nchanged\n";

  auto r = run_limited({"varix", "-o=" + dir + "/S", dir + "/a", dir + "/b"}, 1);
  EXPECT_EQ(r.first, 4);
  EXPECT_EQ(r.second, "VARIX: out of memory in initialize()\n");
  EXPECT_EQ(plat_test::read_file(dir + "/S"), "");

  r = run_limited({"varix", "-o=" + dir + "/S", dir + "/a", dir + "/b"}, 30);
  EXPECT_EQ(r.first, 4);
  EXPECT_EQ(r.second, "VARIX: out of memory in read_line()\n");
  EXPECT_EQ(plat_test::read_file(dir + "/S"), first_block);  // what was written stays

  r = run_limited({"varix", "-o=" + dir + "/S", dir + "/a", dir + "/b"}, 0);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(plat_test::read_file(dir + "/S").substr(0, first_block.size()), first_block);
  for (const char* f : {"/a", "/b", "/S"}) std::remove((dir + f).c_str());
  std::remove(dir.c_str());
}

TEST(VarixRun, ScriptThatCannotBeWrittenIsReported) {
  std::string dir = plat_test::make_temp_dir("varix_full");
  plat_test::write_file(dir + "/a", "a\n");
  plat_test::write_file(dir + "/b", "b\n");
  // With the write fault armed and kept armed, the run must end with status 2 and the
  // incomplete-output message.
  plat::faults().write_countdown = 1;
  plat::faults().sticky = true;
  auto r = run_limited({"varix", "-o=" + dir + "/S", dir + "/a", dir + "/b"}, 0);
  plat::reset_faults();
  EXPECT_EQ(r.first, 2);
  EXPECT_EQ(r.second, "VARIX: error writing the script - output incomplete\n");
}

// A file that cannot be used to its end (a failed repositioning, more lines
// than a script can count) is named, ends the run with status 2, and leaves
// the -o file as it was.
TEST(VarixRun, FileThatCannotBeUsedLeavesTheOutput) {
  // A case arms either the seek fault or the line limit and leaves the other at 0. In the second
  // case a limit of 3 against a 4-line source is enough to trigger the message, which still names
  // 2147483645.
  struct Case {
    const char* name;
    int seek_countdown;
    int32_t line_limit;
    std::string source, target;
    std::string err;  // with DIR for the folder of the case
  };
  const Case cases[] = {
      {"seek_fails", 1, 0, "a\nb\nc\nd\n", "a\nX\nc\nd\n", "VARIX: can't read file \"DIR/b\"\n"},
      {"too_many_lines", 0, 3, "a\nb\nc\nd\n", "a\n",
       "VARIX: can't compare \"DIR/a\" - more than 2147483645 lines\n"},
  };
  for (const Case& c : cases) {
    std::string dir = plat_test::make_temp_dir("varix_unusable");
    plat_test::write_file(dir + "/a", c.source);
    plat_test::write_file(dir + "/b", c.target);
    // The -o file is filled beforehand, so the last check can tell "left as it was" from "emptied
    // or overwritten".
    plat_test::write_file(dir + "/S", "old script\n");
    plat::faults().seek_countdown = c.seek_countdown;
    plat::faults().sticky = true;
    varix::line_limit_seam() = c.line_limit;
    auto r = run_limited({"varix", "-o=" + dir + "/S", dir + "/a", dir + "/b"}, 0);
    varix::line_limit_seam() = 0;
    plat::reset_faults();
    std::string err = c.err;
    // Each message holds "DIR" exactly once, so replacing the first match gives the full expected
    // text.
    err.replace(err.find("DIR"), 3, dir);
    EXPECT_EQ(r.first, 2) << c.name;
    EXPECT_EQ(r.second, err) << c.name;
    EXPECT_EQ(plat_test::read_file(dir + "/S"), "old script\n") << c.name;
    std::filesystem::remove_all(dir);
  }
}

TEST(JoinPath, DirectoriesAndNames) {
  std::string dir = plat_test::make_temp_dir("varix_join");
  struct Case {
    std::string path;
    std::string file;
    bool joined;
    std::string result;
  };
  // join_path edits the path in place and returns whether it joined. Only the part of `file` after
  // its last "/" or "\" is appended; a trailing separator is not doubled; a missing directory or
  // an empty path gives false and leaves the path unchanged.
  const Case cases[] = {
      {dir, "src/main.c", true, dir + "/main.c"},
      {dir + "/", "main.c", true, dir + "/main.c"},
      {"a:", "main.c", true, "a:/main.c"},  // counts by its last character alone
      {"old\\", "x\\y\\main.c", true, "old\\main.c"},
      {"old/", "a:main.c", true, "old/a:main.c"},  // a ":" does not end a directory part
      {dir + "/missing", "main.c", false, dir + "/missing"},
      {"", "main.c", false, ""},
  };
  for (const auto& c : cases) {
    std::string p = c.path;
    EXPECT_EQ(varix::join_path(p, c.file), c.joined) << c.path;
    EXPECT_EQ(p, c.result);
  }
  // Plain remove is enough here, because no case creates anything inside the folder.
  std::remove(dir.c_str());
}

// The name is cut at its first dot anywhere in the string and ".bak" is put in place of the rest;
// with no dot, ".bak" is simply appended.
TEST(BackupName, UpToTheFirstDot) {
  EXPECT_EQ(varix::backup_name("main.c"), "main.bak");
  EXPECT_EQ(varix::backup_name("main"), "main.bak");
  EXPECT_EQ(varix::backup_name("main.tar.gz"), "main.bak");
  EXPECT_EQ(varix::backup_name(".profile"), ".bak");
  EXPECT_EQ(varix::backup_name("src.old/main.c"), "src.bak");  // a dot in a directory counts too
}

// Leading blanks are skipped, a sign is taken, reading stops at the first non-digit, no digits
// gives 0, and overflow clamps to LONG_MAX or to -LONG_MAX (not LONG_MIN).
TEST(SwitchNumber, ReadLikeTheOldTool) {
  EXPECT_EQ(varix::switch_number("12"), 12);
  EXPECT_EQ(varix::switch_number("  7x"), 7);
  EXPECT_EQ(varix::switch_number("-5"), -5);
  EXPECT_EQ(varix::switch_number("+9"), 9);
  EXPECT_EQ(varix::switch_number(""), 0);
  EXPECT_EQ(varix::switch_number("abc"), 0);
  EXPECT_EQ(varix::switch_number("99999999999999999999999"), LONG_MAX);
  EXPECT_EQ(varix::switch_number("-99999999999999999999999"), -LONG_MAX);
}

}  // namespace
