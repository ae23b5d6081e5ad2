// outcome_test.cpp - a run reports only what it did: versions with negative
// numbers, numbers that run out, notes without text, a check-in that does
// not read back, and -d listings that never follow a link planted at their
// name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "blockstore/blockstore.h"
#include "project/records.h"
#include "stower/tests/stower_fixture.h"

namespace {

using stower_fixture::Project;
using stower_test::describe;
using stower_test::Items;

std::string rev_list(std::initializer_list<int16_t> revs) {
  std::string body;
  for (int16_t r : revs) records::put16(&body, r);
  return body;
}

// Changes items of the closed Project File in place.
void edit(const Project& p, const std::function<void(int)>& change) {
  int h = open_blk_rw(p.path("PROJ").c_str());
  ASSERT_GE(h, 0);
  change(h);
  ASSERT_GE(clos_blk(h), 0);
}

// Version 1.0 with a.c and b.c, a comment and a set; then b.c's line of
// revisions, the comments' and the sets' moved to the last number, as if
// 32767 had been used.
void at_last_numbers(Project* p) {
  p->put("a.c", "alpha\n");
  p->put("b.c", "bee\n");
  ASSERT_EQ(p->stower({"-v1.0", "PROJ", "a.c", "b.c"}).status, 0);
  ASSERT_EQ(p->stower({"-s", "PROJ"}, "set\n").status, 0);
  const Items items = p->items();
  edit(*p, [&](int h) {
    for (const char* word : {"b.c", "set"}) {
      const std::string last = records::record_key(word, 1, 0, 32767);
      records::write_body(h, last, items.at(records::record_key(word, 1, 0, 0)));
      // A file's line of revisions starts at 0 (a check-in verifies it);
      // a set's may start anywhere.
      const bool file = std::string(word) == "b.c";
      if (!file) records::delete_item(h, records::record_key(word, 1, 0, 0));
      records::write_body(h, records::revision_list_key(word, 1, 0), file ? rev_list({0, 32767}) : rev_list({32767}));
    }
    records::write_body(h, records::revision_list_key("comment", 1, 0), rev_list({0, 32767}));
  });
}

TEST(Outcome, AtTheLastNumberNothingIsStoredAndTheRunFails) {
  Project p("last_number");
  at_last_numbers(&p);
  const Items before = p.items();

  // -c: a.c is stored, b.c and the comment are refused.
  p.put("a.c", "alpha\ngamma\n");
  p.put("b.c", "bee\nsee\n");
  plat_test::Run run = p.stower({"-c", "PROJ"}, "a comment\n");
  EXPECT_EQ(run.status, 20);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "File 'a.c' added at 1.0.1\n"
            "No number left after b.c*1.0.32767 - Nothing stored for it\n"
            "No number left after comment*1.0.32767 - Nothing stored for it\n"
            "No Comment saved.\n"
            "No number left after: comment*1.0.32767\n");
  Items after = p.items();
  EXPECT_EQ(after.at("*rev*a.c*1.0"), rev_list({0, 1}));
  for (const char* same : {"*rev*b.c*1.0", "b.c*1.0.32767", "*rev*comment*1.0"})
    EXPECT_EQ(after.at(same), before.at(same)) << same;
  EXPECT_EQ(after.count("b.c*1.0.-32768"), 0u);
  EXPECT_EQ(after.count("comment*1.0.-32768"), 0u);

  // -s at the last set number: refused before its text is asked for, and
  // the check-in's journal stays for -u.
  const Items journalled = p.items();
  run = p.stower({"-s", "PROJ"}, "a set\n");
  EXPECT_EQ(run.status, 20);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\n"
            "No number left after set*1.0.32767 - Nothing stored for it\n"
            "No Set saved.\n"
            "No number left after: set*1.0.32767\n");
  EXPECT_EQ(p.items(), journalled) << describe(p.items());
  run = p.stower({"-u", "PROJ"}, "y");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(p.items().at("*rev*a.c*1.0"), rev_list({0}));
}

TEST(Outcome, NegativeVersionsAreVersionsOfTheirOwn) {
  Project p("negative");
  p.put("a.c", "alpha\n");
  p.put("b.c", "bee\n");
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* err;
  } steps[] = {
      {{"-v-1.0", "PROJ", "a.c"},
       0,
       "Creating new Project file 'PROJ'\nProcessing New Version -1.0\nFile 'a.c' added at -1.0.0\n"},
      {{"-v1.0", "PROJ", "b.c"}, 0, "Processing New Version 1.0\nFile 'b.c' added at 1.0.0\n"},
      {{"-i-2.0", "PROJ"}, 2, "No such version: -2.0\n"},
      {{"-d-2.0", "PROJ"}, 2, "No such version: -2.0\n"},
      {{"-i-1.0", "PROJ"}, 0, "File 'a.c' added at -1.0.1\n"},
      {{"-s-1.0", "PROJ"}, 0, "Enter Set text. ^D to end. Text is required or Set will not be saved.\n"
                              "Set saved as #-1.0.0\n"},
      {{"-u-1.0", "PROJ"}, 1, nullptr},
      {{"-i", "PROJ"}, 0, "Latest version is 1.0\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args.front());
    if (s.args.front() == "-i-1.0") p.put("a.c", "alpha\nbeta\n");
    plat_test::Run run = p.stower(s.args, "set\n");
    EXPECT_EQ(run.status, s.status) << run.err;
    if (s.err) {
      EXPECT_EQ(run.err, s.err);
    }
  }
  const Items items = p.items();
  EXPECT_EQ(items.at("*rev*a.c*-1.0"), rev_list({0, 1}));
  EXPECT_EQ(items.at("*rev*b.c*1.0"), rev_list({0}));
  EXPECT_EQ(items.count("*rev*a.c*1.0"), 0u);
}

// The items without the undo journal (the Undo Record and its saved copies).
Items without_journal(Items items) {
  for (auto it = items.begin(); it != items.end();)
    it = it->first.rfind("*undo*", 0) == 0 || it->first.rfind("*old*", 0) == 0 ? items.erase(it) : ++it;
  return items;
}

void run_undo(const Project& p) {
  plat_test::Run run = p.stower({"-u", "PROJ"}, "y");
  EXPECT_EQ(run.status, 0) << run.err;
}

// A text of only line ends and blanks is no text; a run that saves nothing
// leaves the previous run's undo as it was.
TEST(Outcome, ANoteWithoutTextLeavesThePreviousUndo) {
  Project p("empty_note");
  p.put("a.c", "alpha\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  const Items first = p.items();
  p.put("a.c", "alpha\nbeta\n");
  ASSERT_EQ(p.stower({"-i", "PROJ"}).status, 0);
  const Items checked_in = p.items();
  for (const char* text : {"", "\n", " \t\n\n  \n"}) {
    SCOPED_TRACE(testing::PrintToString(text));
    plat_test::Run run = p.stower({"-s", "PROJ"}, text);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1), "No Set saved.\n");
    EXPECT_EQ(p.items(), checked_in) << describe(p.items());
  }
  run_undo(p);
  EXPECT_EQ(without_journal(p.items()), without_journal(first)) << "the check-in before them is taken back";

  // -c whose comment is blank: the check-in is stored and journalled, the
  // comment is not.
  p.put("a.c", "alpha\nbeta\ngamma\n");
  plat_test::Run run = p.stower({"-c", "PROJ"}, "\n \n");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("No Comment saved.\n"), std::string::npos) << run.err;
  const Items items = p.items();
  EXPECT_EQ(items.count("comment*1.0.0"), 0u);
  EXPECT_EQ(items.at("*undo*").find("comment"), std::string::npos) << describe(items);
}

// A revision that would not read back as written is never reported as
// stored: here the Revision List ends in half an entry, so an appended
// revision would read back as another number; the check-in finds the
// damage before its first change and stores nothing.
TEST(Outcome, ACheckInThatDoesNotReadBackFails) {
  Project p("read_back");
  p.put("a.c", "alpha\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "a.c"}).status, 0);
  edit(p, [](int h) { records::write_body(h, "*rev*a.c*1.0", rev_list({0}) + "\x07"); });
  p.put("a.c", "alpha\nbeta\n");
  const Items before = p.items();
  plat_test::Run run = p.stower({"-i", "PROJ"});
  EXPECT_EQ(run.status, 24);
  EXPECT_EQ(run.err,
            "Latest version is 1.0\nProject File is damaged, nothing was changed: *rev*a.c*1.0: ends in half an entry\n");
  EXPECT_EQ(p.items(), before);
  EXPECT_EQ(run.err.find("added at"), std::string::npos);
}

// -d writes its listing beside the name and renames it into place: a
// symbolic link planted at the listing's name is replaced, never followed.
TEST(Outcome, DifferenceListingsReplaceAPlantedLink) {
  namespace fs = std::filesystem;
  Project p("planted_link");
  p.put("main.c", "alpha\n");
  ASSERT_EQ(p.stower({"-v1.0", "PROJ", "main.c"}).status, 0);
  p.put("main.c", "alpha\nbeta\n");
  const std::string elsewhere = plat_test::make_temp_dir("elsewhere") + "/victim";
  plat_test::write_file(elsewhere, "keep me\n");
  fs::create_symlink(elsewhere, p.path("main.__D"));
  plat_test::Run run = p.stower({"-d", "PROJ"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Differences for main.c are stored in main.__D\n"), std::string::npos) << run.err;
  EXPECT_EQ(plat_test::read_file(elsewhere), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(p.path("main.__D")));
  EXPECT_NE(plat_test::read_file(p.path("main.__D")).find("< beta"), std::string::npos);
  for (const auto& e : fs::directory_iterator(p.dir()))
    EXPECT_EQ(e.path().filename().string().find(".main.__D"), std::string::npos) << "a scratch listing left";
}

}  // namespace
