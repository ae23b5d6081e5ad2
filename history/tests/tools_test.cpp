// tools_test.cpp - the history tools as programs: stowlog's whole output,
// every tool's statuses for a missing project, version, file or revision,
// and a Project File left exactly as it was by every run.
#include <gtest/gtest.h>

#include <ctime>

#include "history/tests/scene.h"
#include "project/records.h"
#include "stower/testing/project_items.h"

namespace history_test {
namespace {

constexpr uint32_t kT0 = 1700000000;  // 2023-11-14T22:13:20Z
// One hour after kT0, so stowlog prints revisions stamped kT1 as 2023-11-14T23:13:20+00:00.
constexpr uint32_t kT1 = kT0 + 3600;

// Formats a stamp the way stowlog prints it. The expected output needs this for comment and set
// stamps, which are taken when stower runs and so cannot be fixed in advance. gmtime's shared
// result is copied at once.
std::string utc(uint32_t stamp) {
  std::time_t t = stamp;
  std::tm tm = *std::gmtime(&t);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// Reads the Project File's items and decodes the note stored under `key`, such as "comment*1.0.0".
// A failed decode marks the test failed but still returns note.stamp.
uint32_t note_stamp(const Scene& s, const std::string& key) {
  stower_test::Items items = stower_test::project_items(s.path());
  records::Note note;
  EXPECT_TRUE(records::decode_note(items[key], &note)) << key;
  return note.stamp;
}

// Version 1.0: A.C in two revisions with a comment, B.C, a set; version
// 1.1: A.C again and C.C, which holds a NUL byte and is never stored.
void small_project(Scene* s) {
  s->put("A.C", "one\ntwo\n", kT0);
  s->put("B.C", "bee\n", kT0);
  s->stower({"-v1.0", s->project, "A.C", "B.C"});
  s->put("A.C", "one\ntwo\nthree\n", kT1);
  // Checks in the changed A.C as revision 1.0.1, with the comment text on standard input.
  s->stower({"-c", s->project}, "first line\nsecond line\n");
  s->stower({"-s", s->project}, "release\n");
  // The length 9 keeps the NUL byte; a std::string built from the bare literal would stop at it.
  // The expected stowlog output shows C.C as never stored.
  s->put("C.C", std::string("nul\0here\n", 9), kT0);
  s->stower({"-v1.1", s->project, "A.C", "C.C"});
}

TEST(StowlogTest, WholeOutputOfASmallProject) {
  Scene s("stowlog_whole");
  small_project(&s);
  // The stamps are read back from the file because they depend on when the test ran.
  const std::string c0 = utc(note_stamp(s, "comment*1.0.0")), s0 = utc(note_stamp(s, "set*1.0.0"));
  plat_test::Run r = s.run("stowlog", {s.project});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Members list their newest revision first. A.C 1.0.1 is "one\ntwo\nthree\n", 14 bytes, one line
  // added to 1.0.0. The undo line counts 1 file because of the two files named in the last -v run,
  // only A.C was stored.
  EXPECT_EQ(r.out,
            "version 1.0: 2 members\n"
            "  A.C\n"
            "    1.0.1  2023-11-14T23:13:20+00:00  14 bytes, +1 -0, whole text\n"
            "      comment #1.0.0: first line\n"
            "    1.0.0  2023-11-14T22:13:20+00:00  32 bytes, script\n"
            "  B.C\n"
            "    1.0.0  2023-11-14T22:13:20+00:00  4 bytes, whole text\n"
            "  comment #1.0.0  " + c0 + "\n"
            "    | first line\n"
            "    | second line\n"
            "    covers A.C 1.0.1\n"
            "  set #1.0.0  " + s0 + "\n"
            "    | release\n"
            "    holds A.C 1.0.1, B.C 1.0.0\n"
            "version 1.1: 2 members\n"
            "  A.C\n"
            "    1.1.0  2023-11-14T23:13:20+00:00  14 bytes, whole text\n"
            "  C.C: never stored\n"
            "undo: the last run: -v of 1 file\n");
  // With -v, the items an undo would restore and remove.
  r = s.run("stowlog", {"-v", s.project, "1.1"});
  // Only the tail from "undo:" is checked. With -v it also names each item an undo would restore
  // or remove.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("undo:")),
            "undo: the last run: -v of 1 file; it would restore *ver and remove "
            "*dir*1.1, *rev*A.C*1.1, A.C*1.1.0, *sums*A.C*1.1\n");

  // One version, and wild cards over the members.
  r = s.run("stowlog", {s.project, "1.1", "*.C"});
  EXPECT_EQ(r.status, 0);
  // The undo line describes the whole file whatever filter is given, so each expectation is cut
  // just before it.
  EXPECT_EQ(r.out.substr(0, r.out.find("undo:")),
            "version 1.1: 2 members\n"
            "  A.C\n"
            "    1.1.0  2023-11-14T23:13:20+00:00  14 bytes, whole text\n"
            "  C.C: never stored\n");
  // With B* the comment drops out because it covers only A.C 1.0.1. The set stays because it holds
  // B.C 1.0.0.
  r = s.run("stowlog", {s.project, "1.0", "B*"});
  EXPECT_EQ(r.out.substr(0, r.out.find("undo:")),
            "version 1.0: 2 members\n"
            "  B.C\n"
            "    1.0.0  2023-11-14T22:13:20+00:00  4 bytes, whole text\n"
            "  set #1.0.0  " + s0 + "\n"
            "    | release\n"
            "    holds A.C 1.0.1, B.C 1.0.0\n");
}

// Every tool on one project: each case its status and a word of its message.
// The undo line in words for each kind of run; a typed text with control
// characters is shown escaped, never sent raw to the terminal.
TEST(StowlogTest, UndoInWordsAndEscapedText) {
  Scene s("stowlog_words");
  s.put("A.C", "a\n", kT0);
  s.put("B.C", "b\n", kT0);
  s.stower({"-v1.0", s.project, "A.C", "B.C"});
  auto undo_line = [&s] {
    plat_test::Run r = s.run("stowlog", {s.project});
    return r.out.substr(r.out.find("undo:"));
  };
  // The first -v run named two files, and both were stored.
  EXPECT_EQ(undo_line(), "undo: the last run: -v of 2 files\n");
  s.put("A.C", "a\nb\n", kT1);
  s.put("B.C", "c\n", kT1);
  s.stower({"-c", s.project}, "bell\a and escape\x1b[2J\n");
  EXPECT_EQ(undo_line(), "undo: the last run: -c of 2 files, comment #1.0.0\n");
  s.stower({"-s", s.project}, "r\n");
  EXPECT_EQ(undo_line(), "undo: the last run: -s, set #1.0.0\n");
  // A.C goes back to "a\n" one second after kT1, so -i checks in just that one file.
  s.put("A.C", "a\n", kT1 + 1);
  s.stower({"-i", s.project});
  EXPECT_EQ(undo_line(), "undo: the last run: -i of 1 file\n");
  plat_test::Run r = s.run("stowlog", {s.project});
  EXPECT_EQ(r.out.find('\a'), std::string::npos);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // Control bytes appear as \x with two upper-case hex digits, matching history::shown.
  EXPECT_NE(r.out.find("    | bell\\x07 and escape\\x1B[2J\n"), std::string::npos) << r.out;
  // 1.0.2 is "a\n", 2 bytes, one line removed from "a\nb\n". Its stamp is kT1 + 1, 23:13:21.
  EXPECT_NE(r.out.find("    1.0.2  2023-11-14T23:13:21+00:00  2 bytes, +0 -1, whole text\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    1.0.1  2023-11-14T23:13:20+00:00  "), std::string::npos) << r.out;
}

TEST(HistoryToolsTest, StatusesAndMessages) {
  Scene s("history_status");
  small_project(&s);
  // A file that exists but is no Project File has to fail to open, like a missing one.
  plat_test::write_file(s.dir + "/plain.txt", "not a project\n");
  // Each case runs against the project from small_project. Without a version, stowget takes the
  // latest, 1.1. B.C is not a member of 1.1, so it gets status 4, and C.C was never stored there,
  // so it gets 5.
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    int status;
    const char* says;  // in standard error; empty: nothing
  } cases[] = {
      {"stowget", {}, 2, "usage: stowget"},
      {"stowget", {"P.PRJ"}, 2, "usage: stowget"},
      {"stowget", {"P.PRJ", "A.C", "1.0.1", "x"}, 2, "usage: stowget"},
      {"stowget", {"P.PRJ", "A.C", "-q"}, 2, "usage: stowget"},
      {"stowget", {"P.PRJ", "A.C", "1.x"}, 2, "is not a version"},
      {"stowget", {"NONE.PRJ", "A.C"}, 2, "cannot open Project File 'NONE.PRJ'"},
      {"stowget", {"plain.txt", "A.C"}, 2, "cannot open Project File"},
      {"stowget", {"P.PRJ", "A.C", "2.0"}, 3, "no version 2.0"},
      {"stowget", {"P.PRJ", "B.C"}, 4, "'B.C' is not a member of version 1.1"},
      {"stowget", {"P.PRJ", "C.C"}, 5, "'C.C' was never stored in version 1.1"},
      {"stowget", {"P.PRJ", "A.C", "1.0.2"}, 5, "no revision 1.0.2 of 'A.C'"},
      {"stowget", {"P.PRJ", "A.C", "1.0.-1"}, 5, "no revision 1.0.-1"},
      {"stowget", {"P.PRJ", "A.C", "-o", "P.PRJ"}, 2, "is the Project File itself"},
      {"stowget", {"P.PRJ", "A.C", "-o", "no/such/dir/out"}, 6, "cannot write 'no/such/dir/out'"},
      {"stowget", {"P.PRJ", "A.C", "1.0.0"}, 0, ""},
      {"stowlog", {}, 2, "usage: stowlog"},
      {"stowlog", {"NONE.PRJ"}, 2, "cannot open Project File"},
      {"stowlog", {"P.PRJ", "3.3"}, 3, "no version 3.3"},
      {"stowlog", {"P.PRJ", "1.0", "Z*"}, 4, "no member matches 'Z*'"},
      {"stowlog", {"P.PRJ"}, 0, ""},
      {"stowcheck", {}, 2, "usage: stowcheck"},
      {"stowcheck", {"P.PRJ", "more"}, 2, "usage: stowcheck"},
      {"stowcheck", {"NONE.PRJ"}, 2, "cannot open 'NONE.PRJ'"},
      {"stowcheck", {"plain.txt"}, 2, "cannot open"},
      {"stowcheck", {"P.PRJ"}, 0, ""},
      {"stowexport", {}, 2, "usage: stowexport"},
      {"stowexport", {"-x", "P.PRJ"}, 2, "usage: stowexport"},
      {"stowexport", {"-n", "a<b", "P.PRJ"}, 2, "may not hold"},
      {"stowexport", {"NONE.PRJ"}, 2, "cannot open Project File"},
      {"stowexport", {"P.PRJ", "1.7"}, 3, "no version 1.7"},
      {"stowexport", {"P.PRJ", "1.0"}, 0, ""},
  };
  // Both bytes and nanosecond mtime are compared. Any rewrite of the file fails the case, even one
  // that leaves the same bytes.
  const Snapshot before = snapshot(s.path());
  for (const Case& c : cases) {
    std::string line = c.tool;
    for (const auto& a : c.args) line += " " + a;
    // The trace names the full command line, so a failure shows which case broke.
    SCOPED_TRACE(line);
    plat_test::Run r = s.run(c.tool, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.says)
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
    EXPECT_TRUE(snapshot(s.path()) == before) << "the Project File changed";
  }
}

TEST(StowgetTest, WritesTheRevisionToStandardOutputOrAFile) {
  Scene s("stowget_out");
  small_project(&s);
  plat_test::Run r = s.run("stowget", {s.project, "A.C", "1.0.0"});
  EXPECT_EQ(r.out, "one\ntwo\n");
  // A two-part version selects that version's highest revision, 1.0.1.
  r = s.run("stowget", {s.project, "A.C", "1.0"});  // the highest of 1.0
  EXPECT_EQ(r.out, "one\ntwo\nthree\n");
  // With no version the latest, 1.1, is read. member_argument removes the leading "./".
  r = s.run("stowget", {s.project, "./A.C", "-o", "out.txt"});  // latest version; "./" taken away
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(plat_test::read_file(s.dir + "/out.txt"), "one\ntwo\nthree\n");
  // A folder part is part of the member's name.
  r = s.run("stowget", {s.project, "sub/A.C"});
  // A folder part stays part of the member's name, so "sub/A.C" is not found in 1.1 and gets
  // status 4.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "stowget: 'sub/A.C' is not a member of version 1.1\n");
}

}  // namespace
}  // namespace history_test
