// Undo: after each kind of changing run, -u restores every item exactly;
// the confirmation through a terminal and a pipe; the roll-back after
// Ctrl+C; names with blanks, shell characters and a leading '-'.
#include <gtest/gtest.h>

#include "script/apply_memory.h"
#include "platform/testing/run_pty.h"
#include "project/records.h"
#include "stower/tests/stower_fixture.h"

namespace {

using stower_fixture::Project;
using stower_test::describe;
using stower_test::Items;

// The items without the journal (the Undo Record and its saved copies),
// which an undo removes and the run replaced.
Items without_journal(Items items) {
  for (auto it = items.begin(); it != items.end();)
    it = it->first.rfind("*undo*", 0) == 0 || it->first.rfind("*old*", 0) == 0 ? items.erase(it) : ++it;
  return items;
}

std::string text_of(int size, char c) {
  std::string s;
  while (static_cast<int>(s.size()) < size) s += std::string(40, c) + "\n";
  return s;
}

TEST(Undo, EachKindOfRunIsTakenBackExactly) {
  Project p("undo");
  // Enough files and text that items share groups and span blocks: revisions
  // that shrink to scripts and grow back move the records behind them.
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("f" + std::to_string(i) + ".c");
    p.put(names.back(), text_of(300 + 700 * i, static_cast<char>('a' + i)));
  }
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "f*.c"}).status, 0);

  struct Step {
    const char* name;
    std::function<void()> edit;
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Step> steps = {
      {"check_in", [&] { for (int i = 0; i < 12; i += 2) p.put(names[i], text_of(100 + 900 * (11 - i), 'z')); },
       {"-i", "PROJ"}, ""},
      {"comment", [&] { for (int i = 1; i < 12; i += 3) p.put(names[i], text_of(5000, 'q')); },
       {"-c", "PROJ"}, "why\n"},
      {"set", [] {}, {"-s", "PROJ"}, "release 1\n"},
      {"new_version", [] {}, {"-v1.1", "PROJ", "f1.c", "f2.c"}, ""},
      {"more_members", [&] { p.put("g.c", "g\n"); }, {"-v1.1", "PROJ", "g.c", "f3.c"}, ""},
  };
  for (const auto& s : steps) {
    s.edit();
    const Items before = without_journal(p.items());
    auto run = p.stower(s.args, s.input);
    ASSERT_EQ(run.status, 0) << s.name << run.err;
    ASSERT_NE(without_journal(p.items()), before) << s.name;
    run = p.stower({"-u", "PROJ"}, "y");
    ASSERT_EQ(run.status, 0) << s.name << run.err;
    const Items after = p.items();
    EXPECT_EQ(after, before) << s.name << "\n" << describe(after);
    run = p.stower({"-u", "PROJ"}, "y");
    EXPECT_EQ(run.status, 16) << s.name;
    EXPECT_EQ(run.err, "No Undo information in Project file\n") << s.name;
    // Redo the run so the next step builds on it.
    ASSERT_EQ(p.stower(s.args, s.input).status, 0) << s.name;
  }
}

TEST(Undo, ConfirmationThroughATerminalAndAPipe) {
  Project p("confirm");
  p.put("a.c", "a\n");
  const std::string prompt = "Are you sure you want to proceed?  ";
  struct Case {
    const char* name;
    std::string keys;
    bool terminal;
    int status;
  };
  const std::vector<Case> cases = {
      {"Y", "Y", true, 0},          {"y", "y", true, 0},        {"n", "n", true, 15},
      {"enter", "\r", true, 15},    {"escape", "\x1b", true, 15},
      {"pipe_y", "y", false, 0},    {"pipe_n", "N", false, 15},  {"pipe_end", "", false, 15},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0) << c.name;
    const Items before = p.items();
    plat_test::Run run;
    if (c.terminal) {
      plat_test::RunOptions o;
      o.cwd = p.dir();
      auto pty = plat_test::run_program_pty(stower_fixture::bin("stower"), {"-u", "PROJ"}, o, prompt, c.keys);
      EXPECT_TRUE(pty.modes_restored) << c.name;
      EXPECT_EQ(pty.terminal.find(c.keys.empty() ? "\x01" : c.keys.substr(0, 1)), std::string::npos)
          << c.name << ": the key was echoed";
      run = pty.run;
    } else {
      run = p.stower({"-u", "PROJ"}, c.keys);
    }
    EXPECT_EQ(run.status, c.status) << c.name << run.err;
    ASSERT_NE(run.err.find(prompt), std::string::npos) << c.name;
    const std::string answer = run.err.substr(run.err.find(prompt) + prompt.size());
    if (c.status == 0) {
      EXPECT_EQ(answer, "Yes!\n\n\aUndo process is complete!\n") << c.name;
      EXPECT_TRUE(p.items().empty()) << c.name;
      std::filesystem::remove(p.path("PROJ"));
    } else {
      EXPECT_EQ(answer, "No!\nUndo aborted at user request\n") << c.name;
      EXPECT_EQ(p.items(), before) << c.name;
      std::filesystem::remove(p.path("PROJ"));
    }
  }
}

TEST(Undo, CtrlCRollsTheRunBack) {
  Project p("ctrlc");
  for (const char* n : {"a.c", "b.c", "c.c"}) p.put(n, std::string(n) + " one\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "*.c"}).status, 0);
  for (const char* n : {"a.c", "b.c", "c.c"}) p.put(n, std::string(n) + " two\n");
  const Items before = p.items();
  const std::string tools = p.tool_copy();
  const std::string varix = stower_fixture::bin("varix");

  // Ctrl+C before the run's first change: the previous journal stays.
  Project::stand_in(tools, "varix", "kill -INT $PPID\nexit 2\n");
  auto run = p.stower({"-i", "PROJ"}, "", tools + "/stower");
  EXPECT_EQ(run.status, 17);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\nUnable to compare File 'a.c' - Skipping\n"
            "\n\n\aCtrl+C detected!  Beginning UNDO procedure.\nNothing to Undo\n");
  EXPECT_EQ(p.items(), before) << describe(p.items());

  // Ctrl+C while the first file is compared: that file is stored, the loop
  // stops, and the whole run is taken back.
  Project::stand_in(tools, "varix", "kill -INT $PPID\nexec '" + varix + "' \"$@\"\n");
  run = p.stower({"-i", "PROJ"}, "", tools + "/stower");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\nFile 'a.c' added at 1.0.1\n"
            "\n\n\aCtrl+C detected!  Beginning UNDO procedure.\n"
            "File 'a.c' undone to revision 1.0.0\n\n\aUndo process is complete!\n");
  EXPECT_EQ(p.items(), without_journal(before)) << describe(p.items());
}

// Ctrl+C while the text of a comment or set is typed: the note is stored
// at the end of the text, with the companion of its long names, and the
// roll-back takes all of it back.
TEST(Undo, CtrlCDuringTheTextTakesTheNoteAndItsNamesBack) {
  const std::string long_name = "a name longer than twelve bytes.c";
  const std::string script = stower_fixture::kCtrlCDuringText;
  struct Case {
    const char* command;
    const char* saved;  // what it said before the roll-back
  };
  const Case cases[] = {{"-c", "Comment text saved as Comment #1.0.0\n"}, {"-s", "Set saved as #1.0.0\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Project p("ctrlc_text");
    p.put(long_name, "one\n");
    p.put("b.c", "b\n");
    ASSERT_EQ(p.stower({"-v1.0", "PROJ", long_name, "b.c"}).status, 0);
    p.put(long_name, "two\n");
    const Items before = p.items();
    plat_test::RunOptions o;
    o.cwd = p.dir();
    o.no_stdin = true;
    auto run = plat_test::run_program("/bin/sh", {"-c", script, stower_fixture::bin("stower"), c.command}, o);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string said = plat_test::read_file(p.path("said"));
    EXPECT_NE(said.find(std::string(c.saved) + "\n\n\aCtrl+C detected!  Beginning UNDO procedure.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(p.items(), without_journal(before)) << describe(p.items());
  }
}

TEST(Names, BlanksShellCharactersAndLeadingDashReachTheTools) {
  Project p("names");
  const std::vector<std::string> names = {"a b.c", "$(x);|&.c", "-x.c", "?q", "'\"`.c"};
  for (const auto& n : names) p.put(n, n + "\nsecond\n");
  auto run = p.stower({"-v1.0", "PROJ", "*", "-x.c", "?q"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& n : names) p.put(n, n + "\nchanged\n");
  run = p.stower({"-d", "PROJ"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& n : names) {
    const std::string listing = n.substr(0, n.find('.')) + ".__D";
    EXPECT_NE(run.err.find("Differences for " + n + " are stored in " + listing + "\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(plat_test::read_file(p.path(listing)),
              "< = Version on disk; > = Version checked in\n\n< changed\n"
              "----------------------------------------\n> second\n")
        << n;
  }
  run = p.stower({"-i", "PROJ"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Items items = p.items();
  for (const auto& n : names) {
    EXPECT_NE(run.err.find("File '" + n + "' added at 1.0.1\n"), std::string::npos) << run.err;
    const std::string& old_rev = items.at(records::record_key(n, 1, 0, 0));
    EXPECT_EQ(script::apply_in_memory(old_rev.substr(6), n + "\nchanged\n"), n + "\nsecond\n") << n;
    EXPECT_EQ(old_rev.substr(6), "./SKIP 1\n./DELETE 1\n./INSERTEOF\nsecond\n") << n;
  }
}

// -c makes its revisions last before it asks for the comment; -u still
// takes back the revisions and the comment together, as one run.
TEST(Undo, TakesBackTheRevisionsAndTheCommentOfOneRun) {
  Project p("undo_comment");
  for (const char* n : {"a.c", "b.c"}) p.put(n, std::string(n) + " one\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "*.c"}).status, 0);
  for (const char* n : {"a.c", "b.c"}) p.put(n, std::string(n) + " two\n");
  const Items before = without_journal(p.items());
  auto run = p.stower({"-c", "PROJ"}, "why\n");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(p.items().count("comment*1.0.0"));
  run = p.stower({"-u", "PROJ"}, "y");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Yes!\nFile 'a.c' undone to revision 1.0.0\nFile 'b.c' undone to revision 1.0.0\n"
                         "\n\aUndo process is complete!\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(p.items(), before) << describe(p.items());
}

}  // namespace
