// export_test.cpp - stowexport into a fresh git repository: every file's
// revisions arrive as stowget gives them, every set's tag holds exactly its
// members' revisions, one commit per comment, and the stream is the same
// on every run.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "history/tests/scene.h"
#include "platform/platform.h"

namespace history_test {
namespace {

constexpr uint32_t kT0 = 1700000000;
constexpr uint32_t kLater = kT0 + 2000000000u;  // a file stamped far ahead of any clock

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

struct Git {
  std::string program, dir, home;
  plat_test::Run run(const std::vector<std::string>& args, const std::string& input = "") const {
    plat_test::RunOptions opts;
    opts.cwd = dir;
    opts.input = input;
    opts.no_stdin = input.empty();
    opts.env = {"HOME=" + home, "GIT_CONFIG_NOSYSTEM=1"};
    plat_test::Run r = plat_test::run_program(program, args, opts);
    EXPECT_EQ(r.status, 0) << "git " << args.front() << "\n" << r.err;
    return r;
  }
  std::string out(const std::vector<std::string>& args, const std::string& input = "") const {
    std::string o = run(args, input).out;
    while (!o.empty() && o.back() == '\n') o.pop_back();
    return o;
  }
  // "FILE BLOB" for every file of a commit's tree.
  std::set<std::string> tree(const std::string& commit) const {
    std::set<std::string> files;
    for (const std::string& line : split_lines(run({"ls-tree", "-r", commit}).out)) {
      // "100644 blob ID\tNAME"
      size_t tab = line.find('\t');
      files.insert(line.substr(tab + 1) + " " + line.substr(12, tab - 12));
    }
    return files;
  }
};

TEST(StowexportTest, ImportsIntoGitAsStowgetRebuilds) {
  const std::string git_program = plat::find_program("git");
  ASSERT_FALSE(git_program.empty()) << "git not found (scripts/deps.sh installs it)";
  Scene s("stowexport_git");
  // 1.0: A.C and B.C (B.C stamped far ahead: the version's first commit
  // still holds both, as the run that made the version stored them);
  // set 0; A.C changed, with a comment; set 1; A.C changed again without
  // one; set 2.  1.1: A.C alone.
  s.put("A.C", "a0\n", kT0);
  s.put("B.C", "b0\n", kLater);
  s.stower({"-v1.0", s.project, "A.C", "B.C"});
  s.stower({"-s", s.project}, "first set\n");
  s.put("A.C", "a0\na1\n", kT0 + 100);
  s.stower({"-c", s.project}, "change A\nsecond line\n");
  s.stower({"-s", s.project}, "second set\n");
  s.put("A.C", "a2\n", kT0 + 200);
  s.stower({"-i", s.project});
  s.stower({"-s", s.project}, "third set\n");
  s.stower({"-v1.1", s.project, "A.C"});

  const Snapshot before = snapshot(s.path());
  plat_test::Run first = s.run("stowexport", {"-n", "Ann Author", "-e", "ann@example.org", s.project});
  ASSERT_EQ(first.status, 0) << first.err;
  plat_test::Run again = s.run("stowexport", {"-n", "Ann Author", "-e", "ann@example.org", s.project});
  EXPECT_TRUE(first.out == again.out) << "two runs gave different streams";
  EXPECT_TRUE(snapshot(s.path()) == before);

  Git git{git_program, s.dir + "/repo", s.dir};
  plat_test::run_program("/bin/mkdir", {git.dir});
  git.run({"init", "-q"});
  git.run({"fast-import", "--quiet"}, first.out);

  auto blob_of = [&](const std::string& file, const std::string& rev) {
    plat_test::Run g = s.run("stowget", {s.project, file, rev});
    EXPECT_EQ(g.status, 0) << g.err;
    return file + " " + git.out({"hash-object", "-w", "--stdin"}, g.out);
  };

  // Every revision of every file is on its branch, and nothing else.
  struct Branch {
    std::string name;
    std::vector<std::pair<std::string, std::string>> revisions;
    size_t commits;
  } branches[] = {
      {"v1.0", {{"A.C", "1.0.0"}, {"A.C", "1.0.1"}, {"A.C", "1.0.2"}, {"B.C", "1.0.0"}}, 3},
      {"v1.1", {{"A.C", "1.1.0"}}, 1},
  };
  for (const Branch& b : branches) {
    SCOPED_TRACE(b.name);
    std::set<std::string> want, got;
    for (const auto& [file, rev] : b.revisions) want.insert(blob_of(file, rev));
    std::vector<std::string> commits = split_lines(git.out({"rev-list", b.name}));
    EXPECT_EQ(commits.size(), b.commits);
    for (const std::string& c : commits)
      for (const std::string& f : git.tree(c)) got.insert(f);
    EXPECT_EQ(got, want);
  }
  // The check-ins in their order: the version made (dated by its latest
  // stamp), the comment's commit with its text and date, the revision
  // stored without one, which names itself.
  EXPECT_EQ(git.out({"log", "--format=%s|%an <%ae>|%ct", "v1.0"}),
            "A.C revision 1.0.2|Ann Author <ann@example.org>|" + std::to_string(kT0 + 200) + "\n" +
                git.out({"log", "-1", "--format=%s|%an <%ae>|%ct", "v1.0~1"}) + "\n" +
                "version 1.0|Ann Author <ann@example.org>|" + std::to_string(kLater));
  EXPECT_EQ(git.out({"log", "-1", "--format=%B", "v1.0~1"}), "change A\nsecond line");

  // Each set's tag holds exactly its members' revisions, each the state
  // of the branch after the check-in before it.
  EXPECT_EQ(git.tree("set-1.0.0"), (std::set<std::string>{blob_of("A.C", "1.0.0"), blob_of("B.C", "1.0.0")}));
  EXPECT_EQ(git.tree("set-1.0.1"), (std::set<std::string>{blob_of("A.C", "1.0.1"), blob_of("B.C", "1.0.0")}));
  EXPECT_EQ(git.tree("set-1.0.2"), (std::set<std::string>{blob_of("A.C", "1.0.2"), blob_of("B.C", "1.0.0")}));
  EXPECT_EQ(git.out({"rev-parse", "set-1.0.2^{commit}"}), git.out({"rev-parse", "v1.0"}));
  EXPECT_EQ(git.out({"rev-parse", "set-1.0.1^{commit}"}), git.out({"rev-parse", "v1.0~1"}));
  EXPECT_EQ(git.out({"rev-parse", "set-1.0.0^{commit}"}), git.out({"rev-parse", "v1.0~2"}));
  EXPECT_EQ(git.out({"cat-file", "-t", "set-1.0.1"}), "tag");
  EXPECT_EQ(git.out({"tag", "-l", "--format=%(contents)", "set-1.0.0"}), "first set");
  EXPECT_EQ(git.out({"for-each-ref", "--format=%(refname)"}),
            "refs/heads/v1.0\nrefs/heads/v1.1\nrefs/tags/set-1.0.0\nrefs/tags/set-1.0.1\nrefs/tags/set-1.0.2");
}


// A history replayed through stower from a fixed seed: a C project's
// top-level files, a few hundred check-ins of one to three files each with
// a comment, exported in several increments through one marks file into
// one repository.  Every commit's tree is the files at its check-in.
TEST(StowexportTest, IncrementalExportsOfAReplayedHistory) {
  const std::string git_program = plat::find_program("git");
  ASSERT_FALSE(git_program.empty()) << "git not found (scripts/deps.sh installs it)";
  Scene s("stowexport_replay");
  Git git{git_program, s.dir + "/repo", s.dir};
  plat_test::run_program("/bin/mkdir", {git.dir});
  git.run({"init", "-q"});

  constexpr int kFiles = 6, kRounds = 300;
  const int increments[] = {1, 40, 170, kRounds};  // export after these rounds
  std::mt19937 rng(20240611);
  std::vector<std::vector<std::string>> lines(kFiles);
  using Tree = std::map<std::string, std::string>;
  std::vector<Tree> trees;  // the files at each check-in
  auto name = [](int f) { return "f" + std::to_string(f) + ".c"; };
  auto text = [&](int f) {
    std::string t;
    for (const std::string& l : lines[f]) t += l + "\n";
    return t;
  };
  for (int f = 0; f < kFiles; ++f) {
    for (int k = 0; k < 20; ++k) lines[f].push_back("int f" + std::to_string(f) + "_" + std::to_string(k) + "(void) { return " + std::to_string(k) + "; }");
    s.put(name(f), text(f), kT0);
  }
  s.stower({"-v1.0", s.project, "*.c"});
  Tree tree;
  for (int f = 0; f < kFiles; ++f) tree[name(f)] = text(f);
  trees.push_back(tree);

  size_t next_increment = 0;
  auto export_now = [&]() {
    plat_test::Run e = s.run("stowexport", {"--marks", "marks", s.project});
    ASSERT_EQ(e.status, 0) << e.err;
    git.run({"fast-import", "--quiet"}, e.out);
  };
  for (int round = 1; round <= kRounds; ++round) {
    const int changed = 1 + static_cast<int>(rng() % 3);
    std::set<int> files;
    while (static_cast<int>(files.size()) < changed) files.insert(static_cast<int>(rng() % kFiles));
    for (int f : files) {
      std::vector<std::string>& ls = lines[f];
      const size_t at = rng() % ls.size();
      const std::string line = "/* round " + std::to_string(round) + " */ int x" + std::to_string(rng() % 1000) + ";";
      switch (rng() % 3) {
        case 0: ls[at] = line; break;
        case 1: ls.insert(ls.begin() + static_cast<long>(at), line); break;
        default: if (ls.size() > 1) ls.erase(ls.begin() + static_cast<long>(at)); else ls[0] = line;
      }
      s.put(name(f), text(f), kT0 + static_cast<uint32_t>(round));
      tree[name(f)] = text(f);
    }
    s.stower({"-c", s.project}, "round " + std::to_string(round) + "\n");
    trees.push_back(tree);
    if (round == increments[next_increment]) {
      ++next_increment;
      export_now();
    }
    // A set of what one run exported, tagged by the next one; a set of
    // what the same run exports.
    if (round == 40) s.stower({"-s", s.project}, "after 40\n");
    if (round == 100) s.stower({"-s", s.project}, "at 100\n");
  }
  // Nothing new: an empty stream, the marks as they were.
  const std::string marks = plat_test::read_file(s.dir + "/marks");
  plat_test::Run idle = s.run("stowexport", {"--marks", "marks", s.project});
  EXPECT_EQ(idle.status, 0) << idle.err;
  EXPECT_EQ(idle.out, "");
  EXPECT_EQ(plat_test::read_file(s.dir + "/marks"), marks);

  // Every text's blob id, hashed by git.
  std::map<std::string, std::string> id_of;  // text -> blob id
  std::vector<std::string> paths;
  std::vector<std::string> order;
  for (const Tree& t : trees)
    for (const auto& [file, content] : t)
      if (!id_of.count(content)) {
        id_of[content] = "";
        order.push_back(content);
        paths.push_back(s.dir + "/text" + std::to_string(paths.size()));
        plat_test::write_file(paths.back(), content);
      }
  std::vector<std::string> args = {"hash-object"};
  args.insert(args.end(), paths.begin(), paths.end());
  std::vector<std::string> ids = split_lines(git.out(args));
  ASSERT_EQ(ids.size(), order.size());
  for (size_t i = 0; i < ids.size(); ++i) id_of[order[i]] = ids[i];

  // The branch, oldest first: each commit's tree from the changes it made.
  std::vector<std::map<std::string, std::string>> got;  // file -> blob id
  std::vector<std::string> subjects;
  std::map<std::string, std::string> state;
  for (const std::string& line :
       split_lines(git.out({"log", "--reverse", "--root", "--raw", "--no-abbrev", "--format=C %s", "v1.0"}))) {
    if (line.rfind("C ", 0) == 0) {
      if (!subjects.empty()) got.push_back(state);
      subjects.push_back(line.substr(2));
    } else if (line.rfind(":", 0) == 0) {
      // ":000000 100644 OLD NEW A\tNAME"
      const size_t tab = line.find('\t');
      state[line.substr(tab + 1)] = line.substr(56, 40);
    }
  }
  got.push_back(state);
  ASSERT_EQ(got.size(), trees.size());
  EXPECT_EQ(subjects.front(), "version 1.0");
  for (size_t i = 0; i < trees.size(); ++i) {
    SCOPED_TRACE("check-in " + std::to_string(i));
    std::map<std::string, std::string> want;
    for (const auto& [file, content] : trees[i]) want[file] = id_of[content];
    EXPECT_EQ(got[i], want);
    if (i > 0) {
      EXPECT_EQ(subjects[i], "round " + std::to_string(i));
    }
  }
  const std::vector<std::string> commits = split_lines(git.out({"rev-list", "--reverse", "v1.0"}));
  ASSERT_EQ(commits.size(), trees.size());
  EXPECT_EQ(git.out({"rev-parse", "set-1.0.0^{commit}"}), commits[40]);
  EXPECT_EQ(git.out({"rev-parse", "set-1.0.1^{commit}"}), commits[100]);
}

TEST(StowexportTest, MarksOfWhatTheProjectFileNoLongerHoldsAreRefused) {
  Scene s("stowexport_undone");
  s.put("A.C", "a0\n", kT0);
  s.stower({"-v1.0", s.project, "A.C"});
  s.put("A.C", "a1\n", kT0 + 10);
  s.stower({"-c", s.project}, "one\n");
  ASSERT_EQ(s.run("stowexport", {"--marks", "m", s.project}).status, 0);
  EXPECT_EQ(plat_test::read_file(s.dir + "/m"), "stowexport marks 1\ncommit 1.0 creation 1\ncommit 1.0 comment 0\n");
  s.stower({"-u", s.project}, "y");
  plat_test::Run r = s.run("stowexport", {"--marks", "m", s.project});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "stowexport: nothing exported: the marks file lists comment 0 of 1.0, which the Project File does not hold\n");
  plat_test::write_file(s.dir + "/bad", "not marks\n");
  r = s.run("stowexport", {"--marks", "bad", s.project});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "stowexport: 'bad' is not a marks file that stowexport wrote\n");
}

// Rebuilt texts wait in a scratch file in TMPDIR, gone when the run ends;
// without a folder to hold it they wait in memory, the stream the same.
// A scratch file that cannot take them stops the run with nothing written.
TEST(StowexportTest, TextsWaitInAScratchFileThatLeavesNothingBehind) {
  Scene s("stowexport_scratch");
  s.put("A.C", "a0\n", kT0);
  s.put("B.C", "b0\n", kT0);
  s.stower({"-v1.0", s.project, "A.C", "B.C"});
  for (int i = 1; i <= 3; ++i) {
    s.put("A.C", "a" + std::to_string(i) + "\n", kT0 + 10 * i);
    s.stower({"-c", s.project}, "round " + std::to_string(i) + "\n");
  }
  const std::string scratch = s.dir + "/scratch";
  plat_test::run_program("/bin/mkdir", {scratch});
  auto run = [&](std::vector<std::string> env) {
    plat_test::RunOptions opts;
    opts.cwd = s.dir;
    opts.no_stdin = true;
    opts.env = std::move(env);
    return plat_test::run_program(plat_test::bin_dir() + "/stowexport", {s.project}, opts);
  };
  const plat_test::Run usual = run({});
  ASSERT_EQ(usual.status, 0) << usual.err;
  ASSERT_NE(usual.out.find("data 3\na2\n\n"), std::string::npos);
  struct Case {
    std::vector<std::string> env;
    int status;
    bool whole;  // the same stream as the usual run, else none
  } cases[] = {
      {{"TMPDIR=" + scratch}, 0, true},
      {{"TMPDIR=" + s.dir + "/missing"}, 0, true},
      // The second text finds the disk full (and so does the message).
      {{"TMPDIR=" + scratch, "TOOLS_DISK_FULL_AT=2"}, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.back());
    const plat_test::Run r = run(c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out == (c.whole ? usual.out : std::string())) << r.out.size() << " bytes out";
    if (c.whole) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(plat::dir_search((scratch + "/.*").c_str()).empty());
    EXPECT_TRUE(plat::dir_search((scratch + "/*").c_str()).empty());
  }
}

TEST(StowexportTest, NamesGitCannotHoldAndBadIdentitiesWriteNothing) {
  Scene s("stowexport_refused");
  plat_test::run_program("/bin/mkdir", {s.dir + "/.git", s.dir + "/src"});
  s.put(".git/config", "c\n", kT0);
  s.put("src/a.c", "a\n", kT0);
  s.stower({"-v1.0", s.project, "src/a.c", ".git/config"});
  plat_test::Run r = s.run("stowexport", {s.project});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "stowexport: nothing exported: '.git/config' of version 1.0 cannot be a path in a git repository\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-n", "a\rb", s.project}, {"-n", "a\nb", s.project}, {"-e", "<x>", s.project}}) {
    r = s.run("stowexport", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace history_test
