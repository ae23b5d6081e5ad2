// long_names_test.cpp - a project of files whose names a member entry
// cannot hold whole (14 to 200 bytes, blanks, a leading '-', two that
// share their first 12 bytes) through every command of the check-in tool:
// each revision comes back, comments and sets name their files whole in
// stowlog and in git, stowcheck is clean after every step, an undo leaves
// no companion behind, and stowcheck finds a companion that was removed
// or changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "blockstore/blockstore.h"
#include "platform/platform.h"
#include "project/records.h"
#include "stower/tests/stower_fixture.h"

namespace {

using stower_fixture::bin;
using stower_fixture::Project;
using stower_test::describe;
using stower_test::Items;

plat_test::Run tool(const Project& p, const char* program, const std::vector<std::string>& args,
                    const std::string& cwd = "") {
  plat_test::RunOptions o;
  o.cwd = cwd.empty() ? p.dir() : cwd;
  o.no_stdin = true;
  return plat_test::run_program(program[0] == '/' ? program : bin(program), args, o);
}

std::vector<std::string> split(const std::string& s, char at) {
  std::vector<std::string> out;
  for (size_t from = 0; from < s.size();) {
    size_t end = s.find(at, from);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

Items without_journal(Items items) {
  for (auto it = items.begin(); it != items.end();)
    it = it->first.rfind("*undo*", 0) == 0 || it->first.rfind("*old*", 0) == 0 ? items.erase(it) : ++it;
  return items;
}

bool has_companion(const Items& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const auto& i) { return i.first.rfind(records::kNamesPrefix, 0) == 0; });
}

struct LongProject {
  Project p{"longnames"};
  std::vector<std::string> names;                          // sorted, as the File List
  std::map<std::string, std::vector<std::string>> texts;  // each file's revisions

  LongProject() {
    std::string huge = "a long name ";
    huge += std::string(200 - huge.size() - 2, 'x') + ".c";
    names = {"-lead dash.txt", "CMakeLists.txt", huge, "a.c", "shared prefix one.c", "shared prefix two.c"};
    std::sort(names.begin(), names.end());
    for (const auto& n : names) edit(n);
  }
  void edit(const std::string& name) {
    std::string text = name + "\nrevision " + std::to_string(texts[name].size()) + "\n";
    p.put(name, text);
    texts[name].push_back(text);
  }
  void expect_clean(const std::string& step) {
    plat_test::Run c = tool(p, "stowcheck", {"PROJ"});
    EXPECT_EQ(c.status, 0) << step << "\n" << c.out << c.err;
  }
  plat_test::Run stower(const std::vector<std::string>& args, const std::string& input = "") {
    plat_test::Run r = p.stower(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
};

std::string joined(const std::vector<std::string>& names, const std::string& rev) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n + " " + rev;
  return s;
}

TEST(LongNames, EveryCommandKeepsThemWhole) {
  LongProject lp;
  Project& p = lp.p;
  const auto& names = lp.names;
  // Created with wild cards before the Project File exists, so "*" is the six.
  plat_test::Run r = lp.stower({"-v1.0", "PROJ", "*"});
  for (const auto& n : names) EXPECT_NE(r.err.find("File '" + n + "' added at 1.0.0\n"), std::string::npos) << r.err;
  lp.expect_clean("-v");

  // -c over all six: the entries hold 12 bytes, the companion the whole names.
  for (const auto& n : names) lp.edit(n);
  Items before = p.items();
  r = lp.stower({"-c", "PROJ"}, "all six\nsecond line\n");
  Items items = p.items();
  std::string want_names;
  for (const auto& n : names) want_names += records::encode_name(n.size() > 12 ? n : "");
  EXPECT_EQ(items["*names*comment*1.0.0"], want_names);
  records::Note note;
  ASSERT_TRUE(records::decode_note(items["comment*1.0.0"], &note));
  ASSERT_EQ(note.members.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(note.members[i].entry.name, names[i].substr(0, 12));
  const std::string journal = items["*undo*"];
  EXPECT_NE(journal.find(records::encode_name("*new*comment*1.0.0") + records::encode_name("*new**names*comment*1.0.0") +
                         records::encode_name("*new**rev*comment*1.0")),
            std::string::npos)
      << describe({{"*undo*", journal}});
  lp.expect_clean("-c");

  // -u takes the comment and its companion back; so does it for a set.
  r = lp.stower({"-u", "PROJ"}, "y");
  EXPECT_FALSE(has_companion(p.items()));
  EXPECT_EQ(p.items(), without_journal(before)) << describe(p.items());
  lp.expect_clean("-u after -c");
  lp.stower({"-c", "PROJ"}, "all six\nsecond line\n");
  before = p.items();
  lp.stower({"-s", "PROJ"}, "release\n");
  EXPECT_EQ(p.items()["*names*set*1.0.0"], want_names);
  lp.expect_clean("-s");
  lp.stower({"-u", "PROJ"}, "y");
  EXPECT_EQ(p.items().count("*names*set*1.0.0"), 0u);
  EXPECT_EQ(p.items(), without_journal(before)) << describe(p.items());
  lp.expect_clean("-u after -s");
  lp.stower({"-s", "PROJ"}, "release\n");

  // -i of two files, -d of one.
  lp.edit(names[0]);
  lp.edit(names[2]);
  r = lp.stower({"-i", "PROJ"});
  EXPECT_NE(r.err.find("File '" + names[2] + "' added at 1.0.2\n"), std::string::npos) << r.err;
  lp.expect_clean("-i");
  p.put(names[0], "on disk only\n");
  r = lp.stower({"-d", "PROJ", names[0]});
  EXPECT_NE(r.err.find("Differences for " + names[0] + " are stored in -lead dash.__D\n"), std::string::npos)
      << r.err;
  EXPECT_NE(plat_test::read_file(p.path("-lead dash.__D")).find("< on disk only\n"), std::string::npos);

  // Every revision rebuilds.
  for (const auto& n : names)
    for (size_t rev = 0; rev < lp.texts[n].size(); ++rev) {
      plat_test::Run g = tool(p, "stowget", {"PROJ", "./" + n, "1.0." + std::to_string(rev)});
      EXPECT_EQ(g.status, 0) << n << g.err;
      EXPECT_EQ(g.out, lp.texts[n][rev]) << n << " 1.0." << rev;
    }

  // stowlog names every member whole, in the comment, the set and under each file.
  plat_test::Run log = tool(p, "stowlog", {"PROJ"});
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_NE(log.out.find("    covers " + joined(names, "1.0.1") + "\n"), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("    holds " + joined(names, "1.0.1") + "\n"), std::string::npos) << log.out;
  for (const auto& n : names)
    EXPECT_NE(log.out.find("  " + n + "\n    1.0." + std::to_string(lp.texts[n].size() - 1)), std::string::npos)
        << n;
  size_t covered = 0;
  for (size_t at = 0; (at = log.out.find("      comment #1.0.0: all six\n", at)) != std::string::npos; ++at)
    ++covered;
  EXPECT_EQ(covered, names.size()) << log.out;

  // stowexport carries them to git: the comment's commit and the set's tag
  // hold the six whole names.
  const std::string git = plat::find_program("git");
  ASSERT_FALSE(git.empty()) << "git not found (scripts/deps.sh installs it)";
  plat_test::Run ex = tool(p, "stowexport", {"PROJ"});
  ASSERT_EQ(ex.status, 0) << ex.err;
  const std::string repo = plat_test::make_temp_dir("longnames_git");
  auto git_run = [&](const std::vector<std::string>& args, const std::string& input = "") {
    plat_test::RunOptions o;
    o.cwd = repo;
    o.input = input;
    o.no_stdin = input.empty();
    o.env = {"HOME=" + repo, "GIT_CONFIG_NOSYSTEM=1"};
    plat_test::Run g = plat_test::run_program(git, args, o);
    EXPECT_EQ(g.status, 0) << args.front() << g.err;
    return g.out;
  };
  git_run({"init", "-q"});
  git_run({"fast-import", "--quiet"}, ex.out);
  std::vector<std::string> tagged = split(git_run({"ls-tree", "-r", "-z", "--name-only", "set-1.0.0"}), '\0');
  EXPECT_EQ(tagged, names);
  std::string comment_commit;
  for (const std::string& line : split(git_run({"log", "--format=%H %s", "v1.0"}), '\n'))
    if (line.substr(41) == "all six second line") comment_commit = line.substr(0, 40);
  ASSERT_FALSE(comment_commit.empty());
  std::vector<std::string> changed =
      split(git_run({"diff-tree", "--no-commit-id", "-r", "-z", "--name-only", comment_commit}), '\0');
  EXPECT_EQ(changed, names);
}

// A companion removed, cut short or changed, or left without its record:
// stowcheck names it, stowlog and stowexport do not pass it off as whole.
TEST(LongNames, StowcheckFindsACompanionThatDoesNotMatch) {
  LongProject lp;
  Project& p = lp.p;
  lp.stower({"-v1.0", "PROJ", "*"});
  for (const auto& n : lp.names) lp.edit(n);
  lp.stower({"-c", "PROJ"}, "text\n");
  lp.stower({"-s", "PROJ"}, "set text\n");
  lp.expect_clean("made");
  const std::string pristine = plat_test::read_file(p.path("PROJ"));
  const std::string key = "*names*comment*1.0.0";
  const std::string names = p.items().at(key);

  struct Case {
    const char* name;
    std::function<void(int)> change;
    const char* says;    // in stowcheck's output
    bool notes_unreadable;  // stowlog and stowexport refuse the comment
    // stowexport: a member cut short names a revision the version lacks,
    // so the history would lose it; nothing is exported.
    bool export_refused = false;
  };
  const std::vector<Case> cases = {
      {"removed", [&](int h) { records::delete_item(h, key); },
       "comment*1.0.0: member shared prefi 1.0.1 is not a member of version 1.0", false, true},
      {"a name too few", [&](int h) { records::write_body(h, key, names.substr(0, names.rfind('\0', names.size() - 2) + 1)); },
       "*names*comment*1.0.0: holds 5 names for 6 member entries", true},
      {"another beginning",
       [&](int h) {
         std::string b = names;
         b.replace(b.find("CMakeLists"), 1, "c");
         records::write_body(h, key, b);
       },
       "*names*comment*1.0.0: name 2 of 6 does not begin with its entry's 12 name bytes", true},
      {"another ending",
       [&](int h) {
         std::string b = names;
         b.replace(b.find(".txt"), 4, ".txX");
         records::write_body(h, key, b);
       },
       "is not a member of version 1.0", false, true},
      {"without its record", [&](int h) { records::write_body(h, "*names*set*1.0.7", names); },
       "*names*set*1.0.7: a companion of names without its record", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat_test::write_file(p.path("PROJ"), pristine);
    int h = open_blk_rw(p.path("PROJ").c_str());
    ASSERT_GE(h, 0);
    c.change(h);
    clos_blk(h);
    plat_test::Run check = tool(p, "stowcheck", {"PROJ"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
    plat_test::Run log = tool(p, "stowlog", {"PROJ"});
    plat_test::Run ex = tool(p, "stowexport", {"PROJ"});
    if (c.notes_unreadable) {
      EXPECT_EQ(log.status, 1);
      EXPECT_NE(log.out.find("comment #1.0.0: unreadable (*names*comment*1.0.0: "), std::string::npos) << log.out;
      EXPECT_EQ(ex.status, 1);
      EXPECT_NE(ex.err.find("nothing exported: *names*comment*1.0.0: "), std::string::npos) << ex.err;
      EXPECT_EQ(ex.out, "");
    } else {
      EXPECT_EQ(log.status, 0) << log.err;
      EXPECT_EQ(ex.status, c.export_refused ? 1 : 0) << ex.err;
      if (c.export_refused) {
        EXPECT_NE(ex.err.find("nothing exported: comment #1.0.0 names revision 1.0.1 of '"), std::string::npos)
            << ex.err;
        EXPECT_EQ(ex.out, "");
      }
    }
  }

  // A companion left under the key of the next comment is never read as
  // its names: the comment's run takes it away, journalled.
  plat_test::write_file(p.path("PROJ"), pristine);
  int h = open_blk_rw(p.path("PROJ").c_str());
  ASSERT_GE(h, 0);
  records::write_body(h, "*names*comment*1.0.1", names);
  clos_blk(h);
  const Items left = p.items();
  lp.edit("a.c");
  lp.stower({"-c", "PROJ", "a.c"}, "short names only\n");
  EXPECT_EQ(p.items().count("*names*comment*1.0.1"), 0u);
  lp.expect_clean("a stale companion taken away");
  plat_test::Run log = tool(p, "stowlog", {"PROJ"});
  EXPECT_NE(log.out.find("    covers a.c 1.0.2\n"), std::string::npos) << log.out;
  lp.stower({"-u", "PROJ"}, "y");
  EXPECT_EQ(p.items(), without_journal(left));
}

}  // namespace
