// A project followed through -v, -i, -c, -s, -d and -u: the messages, and
// every item of the Project File after each run.
#include <gtest/gtest.h>

#include "script/apply_memory.h"
#include "project/records.h"
#include "stower/tests/stower_fixture.h"

namespace {

using stower_fixture::Project;
using stower_fixture::temporary_files;
using stower_test::describe;
using stower_test::Items;

std::string hdr(uint32_t stamp, char form) { return records::encode_header(stamp, form); }
std::string rev_list(std::initializer_list<int16_t> revs) {
  std::string s;
  for (int16_t r : revs) records::put16(&s, r);
  return s;
}
std::string strings(std::initializer_list<std::string> list) {
  std::string s;
  for (const auto& x : list) s += records::encode_name(x);
  return s;
}
records::Member member(const std::string& name, int16_t rev, uint32_t stamp) {
  return {records::FileEntry{name, 1, rev, stamp}, 1, 0};
}

// The body of a File Record of form 'S' applied to the newer text gives the older one.
void expect_script(const Items& items, const std::string& key, uint32_t stamp,
                   const std::string& newer, const std::string& older) {
  ASSERT_TRUE(items.count(key)) << key;
  const std::string& body = items.at(key);
  EXPECT_EQ(body.substr(0, 6), hdr(stamp, 'S')) << key;
  EXPECT_EQ(script::apply_in_memory(body.substr(6), newer), older) << key;
}

TEST(Scenario, VersionCheckInCommentSetDifferencesUndo) {
  Project p("scenario");
  p.put("a.c", "one\n");
  p.put("b.c", "x\n");
  auto run = p.stower({"-v1.0", "PROJ", "*.c"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Creating new Project file 'PROJ'\nProcessing New Version 1.0\n"
            "File 'a.c' added at 1.0.0\nFile 'b.c' added at 1.0.0\n");
  const Items v_items = {
      {"*ver", records::encode_version(1, 0)},
      {"*dir*1.0", strings({"a.c", "b.c"})},
      {"*rev*a.c*1.0", rev_list({0})},
      {"*rev*b.c*1.0", rev_list({0})},
      {"a.c*1.0.0", hdr(p.stamp("a.c"), 'F') + "one\n"},
      {"b.c*1.0.0", hdr(p.stamp("b.c"), 'F') + "x\n"},
      {"*sums*a.c*1.0", records::encode_sum(0, "one\n")},
      {"*sums*b.c*1.0", records::encode_sum(0, "x\n")},
      {"*undo*", strings({"*new**ver", "*new**dir*1.0", "*new**rev*a.c*1.0", "*new*a.c*1.0.0",
                          "*new**sums*a.c*1.0", "*new**rev*b.c*1.0", "*new*b.c*1.0.0", "*new**sums*b.c*1.0"})},
  };
  EXPECT_EQ(p.items(), v_items) << describe(p.items());

  // -c: a.c changed (a tab in the new line); the comment covers it.
  const uint32_t a0 = p.stamp("a.c");
  p.put("a.c", "one\n\ttwo\n");
  run = p.stower({"-c", "PROJ"}, "first line\n\nthird\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\nFile 'a.c' added at 1.0.1\nEnter comment text. ^D to end.\n"
            "Comment text saved as Comment #1.0.0\n");
  Items items = p.items();
  expect_script(items, "a.c*1.0.0", a0, "one\n\ttwo\n", "one\n");
  records::Note comment;
  comment.lines = {"first line", "", "third"};
  comment.members = {member("a.c", 1, p.stamp("a.c"))};
  ASSERT_TRUE(items.count("comment*1.0.0"));
  comment.stamp = records::get32(items["comment*1.0.0"].data());
  Items expected = v_items;
  expected.erase("*undo*");
  expected["a.c*1.0.0"] = items["a.c*1.0.0"];  // checked above
  expected["a.c*1.0.1"] = hdr(p.stamp("a.c"), 'F') + "one\n\ttwo\n";
  expected["*rev*a.c*1.0"] = rev_list({0, 1});
  expected["*sums*a.c*1.0"] = records::encode_sum(0, "one\n") + records::encode_sum(1, "one\n\ttwo\n");
  expected["comment*1.0.0"] = records::encode_note(comment);
  expected["*rev*comment*1.0"] = rev_list({0});
  expected["*old*a.c*1.0.0"] = hdr(a0, 'F') + "one\n";
  expected["*old**rev*a.c*1.0"] = rev_list({0});
  expected["*old**sums*a.c*1.0"] = records::encode_sum(0, "one\n");
  expected["*undo*"] = strings({"*old*a.c*1.0.0", "*new*a.c*1.0.1", "*old**sums*a.c*1.0", "*old**rev*a.c*1.0",
                                "*new*comment*1.0.0", "*new**rev*comment*1.0"});
  EXPECT_EQ(items, expected) << describe(items);

  // -s: the highest revisions and their stamps, whatever the disk holds now.
  const uint32_t a1 = p.stamp("a.c"), b0 = p.stamp("b.c");
  p.put("b.c", "y\n");
  run = p.stower({"-s", "PROJ"}, "release");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "Enter Set text. ^D to end. Text is required or Set will not be saved.\n"
            "Set saved as #1.0.0\n");
  items = p.items();
  records::Note set;
  ASSERT_TRUE(records::decode_note(items["set*1.0.0"], &set));
  EXPECT_EQ(set.lines, std::vector<std::string>{"release"});
  ASSERT_EQ(set.members.size(), 2u);
  EXPECT_EQ(items["set*1.0.0"],
            records::encode_note({set.stamp, {"release"}, {member("a.c", 1, a1), member("b.c", 0, b0)}}));
  EXPECT_EQ(items["*undo*"], strings({"*new*set*1.0.0", "*new**rev*set*1.0"}));
  EXPECT_EQ(items.count("*old*a.c*1.0.0"), 0u);  // the previous journal is gone
  const Items after_set = items;

  // -d: an unchanged member, a changed one, a name not in the version.
  run = p.stower({"-d", "PROJ", "a.c", "b.c", "zz.c"});
  p.put("zz.c", "z\n");
  run = p.stower({"-d", "PROJ", "a.c", "b.c", "zz.c"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\nFile 'a.c' has not changed since last STOWER\n"
            "Differences for b.c are stored in b.__D\nFile 'zz.c' not in version 1.0.\n");
  EXPECT_EQ(plat_test::read_file(p.path("b.__D")),
            "< = Version on disk; > = Version checked in\n\n< y\n"
            "----------------------------------------\n> x\n");
  EXPECT_EQ(temporary_files(p), "");
  EXPECT_EQ(p.items(), after_set);  // -d reads only

  // -v on the existing version: a member skipped, a new one added.
  run = p.stower({"-v1.0", "PROJ", "a.c", "zz.c"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Version 1.0 had 2 files\nFile 'a.c' already exists at 1.0 - Skipped\n"
            "File 'zz.c' added at 1.0.0\n");
  items = p.items();
  EXPECT_EQ(items["*dir*1.0"], strings({"a.c", "b.c", "zz.c"}));
  EXPECT_EQ(items["*undo*"],
            strings({"*new**rev*zz.c*1.0", "*new*zz.c*1.0.0", "*new**sums*zz.c*1.0", "*old**dir*1.0"}));

  // -u takes that run back; only the closing line, since every key starts with '*' or was new.
  run = p.stower({"-u", "PROJ"}, "Y");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.substr(run.err.find("proceed?")), "proceed?  Yes!\n\n\aUndo process is complete!\n");
  Items undone = p.items();
  Items want = after_set;
  want.erase("*undo*");
  EXPECT_EQ(undone, want) << describe(undone);

  // -c with nothing changed; -i with a name not in the version.
  run = p.stower({"-c", "PROJ", "a.c"});
  EXPECT_EQ(run.err, "Latest version is 1.0\nNo files were updated. Comment will not be entered.\n");
  run = p.stower({"-i", "PROJ", "zz.c"});
  EXPECT_EQ(run.err, "Latest version is 1.0\nFile 'zz.c' not in version 1.0. Use '-v' to add\n");
  EXPECT_EQ(p.items(), want);

  // -c whose text is left empty: the revision is stored, the comment not,
  // and nothing of the comment is journalled.
  run = p.stower({"-c", "PROJ"}, "");
  EXPECT_EQ(run.err,
            "Latest version is 1.0\nFile 'b.c' added at 1.0.1\nEnter comment text. ^D to end.\n"
            "No Comment saved.\n");
  items = p.items();
  EXPECT_EQ(items.count("comment*1.0.1"), 0u);
  EXPECT_EQ(items["*rev*comment*1.0"], rev_list({0}));
  EXPECT_EQ(items["*undo*"],
            strings({"*old*b.c*1.0.0", "*new*b.c*1.0.1", "*old**sums*b.c*1.0", "*old**rev*b.c*1.0"}));
  run = p.stower({"-u", "PROJ"}, "y");
  EXPECT_EQ(run.err.substr(run.err.find("Yes!")),
            "Yes!\nFile 'b.c' undone to revision 1.0.0\n\n\aUndo process is complete!\n");
  EXPECT_EQ(p.items(), want);
}

TEST(Scenario, ScriptsRebuildTheExactOldText) {
  // Texts whose inserted lines the comparison tool writes in display form,
  // or whose last line has no line end: the kept script still rebuilds them.
  struct Case {
    const char* name;
    std::string old_text, new_text, script;  // script: what is kept
  };
  const std::vector<Case> cases = {
      {"tabs_and_controls", "keep\n\tx\ty\x01\n", "keep\nnew\n",
       "./SKIP 1\n./DELETE 1\n./INSERTEOF\n\tx\ty\x01\n"},
      {"no_last_line_end", "a\nb", "a\nb\n", "./SKIP 1\n./DELETE 1\n./INSERTEOF\nb"},
      {"long_line", "x\n" + std::string(600, 'L') + "\n", "x\n", ""},
      {"emptied", "a\n\tb\n", "", "./INSERTEOF\na\n\tb\n"},
  };
  for (const auto& c : cases) {
    Project p("exact");
    p.put("f", c.old_text);
    ASSERT_EQ(p.stower({"-v1.0", "PROJ", "f"}).status, 0) << c.name;
    p.put("f", c.new_text);
    auto run = p.stower({"-i", "PROJ"});
    EXPECT_EQ(run.err, "Latest version is 1.0\nFile 'f' added at 1.0.1\n") << c.name;
    const Items items = p.items();
    const std::string kept = items.at("f*1.0.0").substr(6);
    EXPECT_EQ(script::apply_in_memory(kept, c.new_text), c.old_text) << c.name;
    if (!c.script.empty()) {
      EXPECT_EQ(kept, c.script) << c.name;
    }
  }
}

TEST(Scenario, LongCommentLinesAreKeptInPieces) {
  // The line buffer holds 513 characters: a longer line is kept whole, as
  // lines of at most 513 characters; a line of exactly 513 stays one line.
  Project p("longline");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  p.put("a.c", "b\n");
  const std::string input = std::string(1200, 'x') + "\n" + std::string(513, 'y') + "\r\nlast";
  auto run = p.stower({"-c", "PROJ"}, input);
  ASSERT_EQ(run.status, 0) << run.err;
  records::Note note;
  ASSERT_TRUE(records::decode_note(p.items().at("comment*1.0.0"), &note));
  EXPECT_EQ(note.lines, (std::vector<std::string>{std::string(513, 'x'), std::string(513, 'x'),
                                                  std::string(174, 'x'), std::string(513, 'y'), "last"}));
}

TEST(Scenario, CrCrLfRevisionIsKeptAndRebuilds) {
  // CR CR LF is stored as CR LF (the text as read); the kept script writes
  // that line as CR CR LF again, so that an applier reading text gives it back.
  Project p("crcrlf");
  p.put("f", "a\r\r\nb\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "f"}).status, 0);
  p.put("f", "c\n");
  auto run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Latest version is 1.0\nFile 'f' added at 1.0.1\n");
  const std::string kept = p.items().at("f*1.0.0").substr(6);
  EXPECT_EQ(script::apply_in_memory(kept, "c\n"), "a\r\nb\n");
  EXPECT_EQ(temporary_files(p), "");
}

TEST(Scenario, WarningsAndSkippedFiles) {
  Project p("warnings");
  p.put("ok.c", "ok\n");
  p.put("thirteen.char", "long name\n");
  p.put("comment", "a word of the records\n");
  p.put("set", "another\n");
  p.put("ro.c", "read-only\n");
  p.read_only("ro.c", true);
  p.put("nul.c", std::string("a\0b\n", 4));
  p.put("z.c", "a\x1A" "b\n");
  p.put("zend.c", "ends with Ctrl+Z\n\x1A");
  auto run = p.stower({"-v2.0", "PROJ", "*"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "File name 'comment' cannot be kept in a Project File - Skipping\n"
            "File name 'set' cannot be kept in a Project File - Skipping\n"
            "Creating new Project file 'PROJ'\nProcessing New Version 2.0\n"
            "File 'nul.c' holds a NUL or Ctrl+Z byte that a Project File cannot keep - Skipping\n"
            "File 'ok.c' added at 2.0.0\n"
            "Unable to access File 'ro.c' - Skipping\n"
            "File 'thirteen.char' added at 2.0.0\n"
            "File 'z.c' holds a NUL or Ctrl+Z byte that a Project File cannot keep - Skipping\n"
            "File 'zend.c' added at 2.0.0\n")
;
  Items items = p.items();
  EXPECT_EQ(items["*dir*2.0"], strings({"nul.c", "ok.c", "ro.c", "thirteen.char", "z.c", "zend.c"}));
  for (const char* skipped : {"nul.c", "ro.c", "z.c"}) {
    EXPECT_EQ(items.count(std::string("*rev*") + skipped + "*2.0"), 0u) << skipped;
    EXPECT_EQ(items.count(std::string(skipped) + "*2.0.0"), 0u) << skipped;
  }
  EXPECT_EQ(items["zend.c*2.0.0"], hdr(p.stamp("zend.c"), 'F') + "ends with Ctrl+Z\n");

  // At -i: a member that became unstorable.
  p.put("ok.c", std::string("o\0k\n", 4));
  const Items before = p.items();
  run = p.stower({"-i2.0", "PROJ", "ok.c"});
  EXPECT_EQ(run.status, 21);
  EXPECT_EQ(run.err,
            "File 'ok.c' holds a NUL or Ctrl+Z byte that a Project File cannot keep - Skipping\n"
            "Not every changed file was stored: 1 file skipped because of a fault\n");
  EXPECT_EQ(p.items(), before);

  // A member that passes the access test but cannot be read (a folder now).
  Project q("unreadable");
  q.put("a.c", "a\n");
  ASSERT_EQ(q.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  std::filesystem::remove(q.path("a.c"));
  std::filesystem::create_directory(q.path("a.c"));
  const Items q_before = q.items();
  run = q.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Latest version is 1.0\nUnable to access File 'a.c' - Skipping\n");
  EXPECT_EQ(q.items(), q_before);
}

// What the comparison tool says goes out in its place among the run's own
// lines, also behind an announcement that waits for the run's commit.
TEST(Scenario, TheComparisonToolsLinesKeepTheirPlace) {
  Project p("toolorder");
  p.put("a.c", "a\n");
  p.put("b.c", "b\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c", "b.c"}).status, 0);
  p.put("a.c", "a2\n");
  p.put("b.c", "b2\n");
  const std::string tools = p.tool_copy();
  const std::string varix = stower_fixture::bin("varix");
  Project::stand_in(tools, "varix",
                    "case \"$2\" in *b.c) echo 'varix: b.c cannot be read' >&2; exit 2;; esac\n"
                    "exec '" + varix + "' \"$@\"\n");
  const auto run = p.stower({"-i", "PROJ"}, "", tools + "/stower");
  EXPECT_EQ(run.status, 21);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\nFile 'a.c' added at 1.0.1\nvarix: b.c cannot be read\n"
            "Unable to compare File 'b.c' - Skipping\n"
            "Not every changed file was stored: 1 file skipped because of a fault\n");
}

TEST(Scenario, FailedComparisonChangesNothing) {
  Project p("nocompare");
  p.put("a.c", "a\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  p.put("a.c", "b\n");
  const Items before = p.items();
  const std::string tools = p.tool_copy();
  struct Case {
    const char* name;
    std::string varix;  // the stand-in's script
  };
  const std::vector<Case> cases = {
      {"full_disk_status_2", "echo partial > \"${1#-o=}\"; exit 2\n"},
      {"no_script_left", "exit 0\n"},
      {"killed", "kill -KILL $$\n"},
  };
  for (const auto& c : cases) {
    Project::stand_in(tools, "varix", c.varix);
    auto run = p.stower({"-i", "PROJ"}, "", tools + "/stower");
    EXPECT_EQ(run.status, 21) << c.name;
    EXPECT_EQ(run.err,
              "Latest version is 1.0\nUnable to compare File 'a.c' - Skipping\n"
              "Not every changed file was stored: 1 file skipped because of a fault\n")
        << c.name;
    EXPECT_EQ(p.items(), before) << c.name;
    EXPECT_EQ(temporary_files(p), "") << c.name;
    run = p.stower({"-d", "PROJ"}, "", tools + "/stower");
    EXPECT_EQ(run.err, "Latest version is 1.0\nUnable to compare File 'a.c' - Skipping\n") << c.name;
  }
  // The comparison works, the listing tool fails: reported, not announced.
  std::filesystem::copy_file(stower_fixture::bin("varix"), tools + "/varix",
                             std::filesystem::copy_options::overwrite_existing);
  Project::stand_in(tools, "peekvarix", "exit 4\n");
  auto run = p.stower({"-d", "PROJ"}, "", tools + "/stower");
  EXPECT_EQ(run.err, "Latest version is 1.0\nUnable to list the differences for File 'a.c' - Skipping\n");
  // With no tool at all (none beside the copy, none on the search path).
  std::filesystem::remove(tools + "/varix");
  plat_test::RunOptions o;
  o.cwd = p.dir();
  o.env = {"PATH=/nonexistent"};
  run = plat_test::run_program(tools + "/stower", {"-i", "PROJ"}, o);
  EXPECT_EQ(run.status, 21);
  EXPECT_EQ(run.err, "Latest version is 1.0\n"
                     "The comparison tool 'varix' was found neither in " +
                     std::filesystem::path(tools).lexically_normal().string() + " nor on PATH\n"
                     "Unable to compare File 'a.c' - Skipping\n"
                     "Not every changed file was stored: 1 file skipped because of a fault\n");
  EXPECT_EQ(p.items(), before);
}

}  // namespace
