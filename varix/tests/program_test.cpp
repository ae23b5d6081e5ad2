// program_test.cpp - the built varix program: switches, file names, the
// backup search, messages, exit statuses and bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/run_program.h"

namespace {

const std::string kUsage =
    "\n"
    "VARIX, version 1.3  --  a source file comparison utility\n"
    "\n"
    "Usage:  \"VARIX [switches] file1 file2\"\n"
    "\n"
    "    If only one filename is given, VARIX will look for a backup file.\n"
    "\n"
    "    If second argument is a path, VARIX compares same file in new path.\n"
    "\n"
    "    Comparison control switches:\n"
    "\t-c        Compress multiple whitespace chars to single space.\n"
    "\t-i        Ignore all whitespace and blank lines.\n"
    "\t-r=lines  Resync threshold set to no. of lines.  Default: 3.\n"
    "\t-t        Trim all whitespace at beginning and end of lines.\n"
    "\n"
    "    Output format switches:\n"
    "\t-e        Echo summary results to stderr.\n"
    "\t-n        Numbers of source lines shown in output.\n"
    "\t-o=file   Output sent to \"file\".  Default: stdout.\n"
    "\t-q        Quiet mode (no output if files match).\n"
    "\t-w=width  Width of output.  Default: 135(tty)/136(file).\n"
    "\t-x        Exact script: MELDA rebuilds file2 byte for byte.\n";

const std::string kTwoFilesNeeded = "VARIX: two files needed\n" + kUsage;

std::string output_message(const std::string& name) {
  return "VARIX: error in output file spec \"" + name + "\" - output goes to stdout\n";
}

std::string kNulWarning(const std::string& name) {
  return "VARIX: warning - \"" + name + "\" holds a NUL byte: a line's text ends at it\n";
}

std::string kCtrlZWarning(const std::string& name) {
  return "VARIX: warning - \"" + name + "\" holds a Ctrl+Z byte before its end: the script may not apply\n";
}

// Fixture files every case finds in its directory.
//   a, b: a change that threshold 1 and threshold 3 script differently.
//   n, m: a change that threshold 3 finds and threshold 64 does not.
//   same: a copy of a.  ws: a with changed white space.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a", "a\nb\nc\n"},
    {"b", "x\nb\ny\nc\n"},
    {"same", "a\nb\nc\n"},
    {"ws", "  a\t\nb \n\n c\n"},
    {"n", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
    {"m", "1\n2\nX\n4\n5\n6\n7\n8\n9\n10\n"},
};

const std::string kAB3 = "./DELETE 3\n./INSERTEOF\nx\nb\ny\nc\n";
const std::string kAB1 = "./DELETE 1\n./INSERT 1\nx\n./SKIP 1\n./INSERT 1\ny\n";
const std::string kNM3 = "./SKIP 2\n./DELETE 1\n./INSERT 1\nX\n";
const std::string kNM64 = "./SKIP 2\n./DELETE 8\n./INSERTEOF\nX\n4\n5\n6\n7\n8\n9\n10\n";

struct CliCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> extra_files;  // "dir/" entries make directories
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::vector<std::pair<std::string, std::string>> files_after;  // files the run must leave
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, MessagesOutputAndStatus) {
  const CliCase& c = GetParam();
  std::string dir = plat_test::make_temp_dir("varix_cli");
  auto make = [&](const std::string& name, const std::string& bytes) {
    if (!name.empty() && name.back() == '/') {
      ASSERT_EQ(std::system(("mkdir -p '" + dir + "/" + name + "'").c_str()), 0);
    } else if (bytes == "FIFO") {
      ASSERT_TRUE(plat_test::make_fifo(dir + "/" + name));
    } else {
      plat_test::write_file(dir + "/" + name, bytes);
    }
  };
  for (const auto& [name, bytes] : kFiles) make(name, bytes);
  for (const auto& [name, bytes] : c.extra_files) make(name, bytes);

  plat_test::RunOptions ro;
  ro.cwd = dir;
  ro.no_stdin = true;
  ro.timeout_seconds = 30;
  plat_test::Run r = plat_test::run_program(plat_test::bin_dir() + "/varix", c.args, ro);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  for (const auto& [name, bytes] : c.files_after) {
    EXPECT_TRUE(plat_test::file_exists(dir + "/" + name)) << name;
    EXPECT_EQ(plat_test::read_file(dir + "/" + name), bytes) << name;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

const std::string kLong(100000, 'a');
const std::string kLongChanged = kLong.substr(0, 50000) + "b" + kLong.substr(50001);

const CliCase kCliCases[] = {
    // Comparisons and switches.
    {"Differ", {}, {"a", "b"}, 0, kAB3, "", {}},
    {"Equal", {}, {"a", "same"}, 0, "", "", {}},
    {"QuietEqual", {}, {"-q", "a", "same"}, 0, "", "", {}},
    {"QuietDifferent", {}, {"-q", "a", "b"}, 0, kAB3, "", {}},
    {"NoEffectSwitches", {}, {"-e", "-n", "-w=80", "-W", "a", "b"}, 0, kAB3, "", {}},
    {"SwitchesAfterNames", {}, {"a", "ws", "-c", "-t"}, 0, "./SKIP 2\n./DELETE 1\n./INSERTEOF\n\n c\n", "", {}},
    {"IgnoreSkipsBlankLines", {}, {"-i", "a", "ws"}, 0, "", "", {}},
    {"UpperCaseSwitch", {}, {"-I", "a", "ws"}, 0, "", "", {}},
    // Only the character after "-" selects: -ct is -c alone.
    {"OneSwitchPerArgument", {{"p", "a  b\n"}, {"q", " a b\n"}}, {"-ct", "p", "q"}, 0,
     "./DELETE 1\n./INSERTEOF\n a b\n", "", {}},
    {"CompressAndTrim", {{"p", "a  b\n"}, {"q", " a b\n"}}, {"-c", "-t", "p", "q"}, 0, "", "", {}},
    {"ThresholdDefault", {}, {"n", "m"}, 0, kNM3, "", {}},
    {"ThresholdZeroGivesOne", {}, {"-r=0", "a", "b"}, 0, kAB1, "", {}},
    {"ThresholdNoDigitsGivesOne", {}, {"-r=x", "a", "b"}, 0, kAB1, "", {}},
    {"ThresholdNegativeGivesOne", {}, {"-R=-7", "a", "b"}, 0, kAB1, "", {}},
    {"ThresholdWithoutEqualsIsThree", {}, {"-r=1", "-r", "a", "b"}, 0, kAB3, "", {}},
    {"ThresholdLeadingBlanks", {}, {"-r=  1", "a", "b"}, 0, kAB1, "", {}},
    {"ThresholdHighGivesSixtyFour", {}, {"-r=99", "n", "m"}, 0, kNM64, "", {}},
    {"ThresholdHuge", {}, {"-r=99999999999999999999", "n", "m"}, 0, kNM64, "", {}},
    // Output file.
    {"OutputToFile", {}, {"-o=S", "a", "b"}, 0, "", "", {{"S", kAB3}}},
    {"OutputUpperCase", {}, {"-O=S", "a", "b"}, 0, "", "", {{"S", kAB3}}},
    {"OutputFileEmptiedWhenEqual", {{"S", "old text\n"}}, {"-o=S", "a", "same"}, 0, "", "", {{"S", ""}}},
    {"OutputWithoutEquals", {}, {"-o", "a", "b"}, 0, kAB3, output_message(""), {}},
    {"OutputEmptyName", {}, {"-o=", "a", "b"}, 0, kAB3, output_message(""), {}},
    {"OutputNotCreatable", {}, {"-o=nodir/S", "a", "b"}, 0, kAB3, output_message("nodir/S"), {}},
    {"OutputIsDirectory", {{"d/", ""}}, {"-o=d", "a", "b"}, 0, kAB3, output_message("d"), {}},
    {"OutputNameAfterFirstEquals", {}, {"-o=S=1", "a", "b"}, 0, "", "", {{"S=1", kAB3}}},
    {"LaterOutputReplaces", {}, {"-o=S1", "-o=S2", "a", "b"}, 0, "", "", {{"S1", ""}, {"S2", kAB3}}},
    // An output file that is one of the files to compare would be emptied
    // before it is read: refused like a name that cannot be created.
    {"OutputIsTheSource", {}, {"-o=a", "a", "b"}, 0, kAB3, output_message("a"), {{"a", "a\nb\nc\n"}}},
    {"OutputIsTheTargetByAnotherName", {}, {"a", "b", "-o=./b"}, 0, kAB3, output_message("./b"),
     {{"b", "x\nb\ny\nc\n"}}},
    // Likewise the file a directory argument or the backup search leads to.
    {"OutputIsTheJoinedFile", {{"d/", ""}, {"d/a", "a\nb\nc\n"}}, {"-o=d/a", "a", "d"}, 0, "",
     output_message("d/a"), {{"d/a", "a\nb\nc\n"}}},
    {"OutputIsTheBackup", {{"a.bak", "x\nb\ny\nc\n"}}, {"-o=a.bak", "a"}, 0, kAB3, output_message("a.bak"),
     {{"a.bak", "x\nb\ny\nc\n"}}},
    // An output that is no regular file is refused too, never waited on.
    {"OutputIsAFifo", {{"p", "FIFO"}}, {"-o=p", "a", "b"}, 0, kAB3, output_message("p"), {}},
    {"OutputIsADevice", {}, {"-o=/dev/null", "a", "b"}, 0, kAB3, output_message("/dev/null"), {}},
    {"FailedOutputFallsBackToStdout", {}, {"-o=S1", "-o", "a", "b"}, 0, kAB3, output_message(""), {{"S1", ""}}},
    // Usage and unknown switches.
    {"QuestionMark", {}, {"?"}, 2, "", kUsage, {}},
    {"QuestionMarkWord", {}, {"a", "?help", "b"}, 2, "", kUsage, {}},
    {"SwitchQuestionMark", {}, {"-?"}, 2, "", kUsage, {}},
    {"SwitchH", {}, {"-h", "a", "b"}, 2, "", kUsage, {}},
    {"SwitchUpperH", {}, {"-H"}, 2, "", kUsage, {}},
    {"UnknownSwitch", {}, {"-y", "a", "b"}, 2, "", "VARIX: unknown switch \"-y\"\n\n" + kUsage, {}},
    {"UnknownSwitchAsTyped", {}, {"a", "-Y"}, 2, "", "VARIX: unknown switch \"-Y\"\n\n" + kUsage, {}},
    {"UnknownSwitchDigit", {}, {"-3"}, 2, "", "VARIX: unknown switch \"-3\"\n\n" + kUsage, {}},
    {"DashAlone", {}, {"-", "a", "b"}, 2, "", "VARIX: unknown switch \"-\"\n\n" + kUsage, {}},
    {"FirstErrorEnds", {}, {"-y", "-z"}, 2, "", "VARIX: unknown switch \"-y\"\n\n" + kUsage, {}},
    // File names.
    {"ThirdName", {}, {"a", "b", "c"}, 2, "", "VARIX: can only compare two files", {}},
    {"ThirdNameBeforeLaterSwitch", {}, {"a", "b", "same", "-y"}, 2, "", "VARIX: can only compare two files", {}},
    {"NoArguments", {}, {}, 2, "", kTwoFilesNeeded, {}},
    {"OnlySwitches", {}, {"-c"}, 2, "", kTwoFilesNeeded, {}},
    {"MissingFirst", {}, {"nope", "b"}, 2, "", "can't open file \"nope\"\n", {}},
    {"MissingSecond", {}, {"a", "nope"}, 2, "", "can't open file \"nope\"\n", {}},
    {"FirstIsDirectory", {{"d/", ""}}, {"d", "b"}, 2, "", "can't open file \"d\"\n", {}},
    {"SecondIsDirectory", {{"old/", ""}, {"old/a", "x\nb\ny\nc\n"}}, {"a", "old"}, 0, kAB3, "", {}},
    {"SecondIsDirectoryBaseName", {{"src/", ""}, {"src/a", "a\nb\nc\n"}, {"old/", ""}, {"old/a", "x\nb\ny\nc\n"}},
     {"src/a", "old/"}, 0, kAB3, "", {}},
    {"SecondIsDirectoryWithoutTheFile", {{"old/", ""}}, {"a", "old"}, 2, "", "can't open file \"old\"\n", {}},
    {"SecondEndsWithSlashButMissing", {}, {"a", "nodir/"}, 2, "", "can't open file \"nodir/\"\n", {}},
    // Backup search with one name.
    {"BackupBak", {{"main.c", "a\nb\nc\n"}, {"main.bak", "x\nb\ny\nc\n"}}, {"main.c"}, 0, kAB3, "", {}},
    {"BackupBakWithoutDot", {{"main", "a\nb\nc\n"}, {"main.bak", "x\nb\ny\nc\n"}}, {"main"}, 0, kAB3, "", {}},
    {"BackupUpToFirstDot", {{"main.tar.gz", "a\nb\nc\n"}, {"main.bak", "x\nb\ny\nc\n"}}, {"main.tar.gz"}, 0,
     kAB3, "", {}},
    {"BackupDirectory", {{"main.c", "a\nb\nc\n"}, {"c:\\brief\\backup/", ""}, {"c:\\brief\\backup/main.c", "x\nb\ny\nc\n"}},
     {"main.c"}, 0, kAB3, "", {}},
    {"BackupBakWins",
     {{"main.c", "a\nb\nc\n"}, {"main.bak", "a\nb\nc\n"}, {"c:\\brief\\backup/", ""}, {"c:\\brief\\backup/main.c", "x\n"}},
     {"main.c"}, 0, "", "", {}},
    {"BackupDirectoryPathItself", {{"main.c", "a\nb\nc\n"}, {"c:\\brief\\backup", "x\nb\ny\nc\n"}}, {"main.c"}, 0,
     kAB3, "", {}},
    {"BackupNone", {{"main.c", "a\n"}}, {"main.c"}, 2, "", kTwoFilesNeeded, {}},
    {"BackupBakIsDirectory", {{"main.c", "a\n"}, {"main.bak/", ""}}, {"main.c"}, 2, "", kTwoFilesNeeded, {}},
    {"OneNameMissing", {}, {"nope"}, 2, "", "can't open file \"nope\"\n", {}},
    // Bad input ends cleanly.
    {"BothEmpty", {{"e1", ""}, {"e2", ""}}, {"e1", "e2"}, 0, "", "", {}},
    {"EmptyAgainstFile", {{"e1", ""}}, {"e1", "a"}, 0, "./INSERTEOF\na\nb\nc\n", "", {}},
    // Bytes that the appliers cannot carry are compared all the same, and
    // the user is told (the status stays 0).
    {"CtrlZIsAByte", {{"z", "a\nb\x1a\n"}}, {"a", "z"}, 0, "./SKIP 1\n./DELETE 2\n./INSERTEOF\nb^Z\n",
     kCtrlZWarning("z"), {}},
    {"NulInLine", {{"p", std::string("a\0b\nc\n", 6)}, {"q", std::string("a\0x\nc\n", 6)}}, {"p", "q"}, 0, "",
     kNulWarning("p") + kNulWarning("q"), {}},
    {"BinaryFileAgainstText", {{"bin", std::string("\0\x01\x02\x1a\x03", 5)}}, {"bin", "a"}, 0,
     "./DELETE 1\n./INSERTEOF\na\nb\nc\n", kNulWarning("bin") + kCtrlZWarning("bin"), {}},
    {"WarningsNameTheFileRead", {{"old/", ""}, {"old/a", "a\nb\x1a" "c\n"}}, {"-o=S", "a", "old"}, 0, "",
     kCtrlZWarning("old/a"), {{"S", "./SKIP 1\n./DELETE 2\n./INSERTEOF\nb^Zc\n"}}},
    {"CtrlZAsTheLastByteIsNoWarning", {{"z", "a\nb\nc\n\x1a"}}, {"a", "z"}, 0, "./SKIP 3\n./INSERTEOF\n\x1a\n", "",
     {}},
    // 196 pieces of 511 bytes but the last; the earliest equal piece of the
    // source wins the look-ahead, so the change looks like an insertion.
    {"LinesOfOneHundredThousand", {{"p", kLong + "\n"}, {"q", kLongChanged + "\n"}}, {"p", "q"}, 0,
     "./SKIP 97\n./INSERT 1\n" + kLong.substr(0, 433) + "b" + kLong.substr(0, 77) +
         "\n./SKIP 97\n./DELETE 2\n./INSERTEOF\n" + kLong.substr(0, 355) + "\n",
     "", {}},
};

INSTANTIATE_TEST_SUITE_P(Varix, Cli, ::testing::ValuesIn(kCliCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs in a fresh directory holding the fixture files, "S" (an old script)
// and "fifo" (a named pipe); a case that fails must leave the directory as
// it was: S unchanged, no file created, none removed.
struct FailCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> extra_files;  // "dir/" entries make directories
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class Failing : public ::testing::TestWithParam<FailCase> {};

std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.insert(std::filesystem::relative(e.path(), dir).string());
  return names;
}

TEST_P(Failing, LeaveTheOutputAndEveryFileAsTheyWere) {
  const FailCase& c = GetParam();
  std::string dir = plat_test::make_temp_dir("varix_fail");
  for (const auto& [name, bytes] : kFiles) plat_test::write_file(dir + "/" + name, bytes);
  plat_test::write_file(dir + "/S", "old script\n");
  ASSERT_TRUE(plat_test::make_fifo(dir + "/fifo"));
  for (const auto& [name, bytes] : c.extra_files) {
    if (name.back() == '/') std::filesystem::create_directories(dir + "/" + name);
    else if (bytes == "FIFO") ASSERT_TRUE(plat_test::make_fifo(dir + "/" + name));
    else plat_test::write_file(dir + "/" + name, bytes);
  }
  const std::set<std::string> before = tree(dir);

  plat_test::RunOptions ro;
  ro.cwd = dir;
  ro.no_stdin = true;
  ro.timeout_seconds = 10;  // a FIFO opened for reading would wait for ever
  plat_test::Run r = plat_test::run_program(plat_test::bin_dir() + "/varix", c.args, ro);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(plat_test::read_file(dir + "/S"), "old script\n");
  EXPECT_EQ(tree(dir), before);
  std::filesystem::remove_all(dir);
}

const std::string kCantOpenNope = "can't open file \"nope\"\n";

std::string not_regular(const std::string& name) {
  return "VARIX: can't compare \"" + name + "\" - not a regular file\n";
}

const FailCase kFailCases[] = {
    // The output file is emptied only once the command line is accepted and
    // both inputs are open: an error in the arguments leaves the old script.
    {"MissingSecond", {}, {"-o=S", "a", "nope"}, kCantOpenNope},
    {"MissingFirst", {}, {"-o=S", "nope", "b"}, kCantOpenNope},
    {"UnknownSwitchAfterNames", {}, {"-o=S", "a", "b", "-y"}, "VARIX: unknown switch \"-y\"\n\n" + kUsage},
    {"UsageAfterOutput", {}, {"-o=S", "?"}, kUsage},
    {"ThirdName", {}, {"-o=S", "a", "b", "same"}, "VARIX: can only compare two files"},
    {"NoBackup", {}, {"-o=S", "a"}, kTwoFilesNeeded},
    {"EarlierOutputToo", {}, {"-o=S", "-o=T", "a", "nope"}, kCantOpenNope},
    // Inputs whose lines cannot be read again by position.
    {"FifoFirst", {}, {"-o=S", "fifo", "b"}, not_regular("fifo")},
    {"FifoSecond", {}, {"-o=S", "a", "fifo"}, not_regular("fifo")},
    {"FifoInTheDirectory", {{"d/", ""}, {"d/a", "FIFO"}}, {"-o=S", "a", "d"}, not_regular("d/a")},
    {"FifoAsTheBackup", {{"a.bak", "FIFO"}}, {"-o=S", "a"}, not_regular("a.bak")},
    {"DeviceNull", {}, {"-o=S", "a", "/dev/null"}, not_regular("/dev/null")},
    {"DeviceZero", {}, {"-o=S", "/dev/zero", "a"}, not_regular("/dev/zero")},
};

INSTANTIATE_TEST_SUITE_P(Varix, Failing, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose reading fails (/proc/self/mem gives an error at offset 0)
// is named, the status is 2, and no script is written: neither the "./DELETE"
// of its lines nor anything that could pass for a complete script.
TEST(ReadError, NamesTheFileAndWritesNoScript) {
  if (!plat_test::file_exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"a", "/proc/self/mem"}, "VARIX: can't read file \"/proc/self/mem\"\n"},
      {{"/proc/self/mem", "a"}, "VARIX: can't read file \"/proc/self/mem\"\n"},
      {{"-o=S", "a", "/proc/self/mem"}, "VARIX: can't read file \"/proc/self/mem\"\n"},
  };
  for (const Case& c : cases) {
    std::string dir = plat_test::make_temp_dir("varix_mem");
    plat_test::write_file(dir + "/a", "a\nb\nc\n");
    plat_test::write_file(dir + "/S", "old script\n");
    plat_test::RunOptions ro;
    ro.cwd = dir;
    ro.no_stdin = true;
    plat_test::Run r = plat_test::run_program(plat_test::bin_dir() + "/varix", c.args, ro);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(plat_test::read_file(dir + "/S"), "old script\n");
    EXPECT_EQ(tree(dir), (std::set<std::string>{"a", "S"}));
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
