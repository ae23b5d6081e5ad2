// export_test.cpp - stowexport into a fresh git repository: every file's
// revisions arrive as stowget gives them, every set's tag holds exactly its
// members' revisions, one commit per comment, and the stream is the same
// on every run.
#include <gtest/gtest.h>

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
  // 1.0: A.C and B.C (B.C stamped far ahead, so its commit comes last);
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
      {"v1.0", {{"A.C", "1.0.0"}, {"A.C", "1.0.1"}, {"A.C", "1.0.2"}, {"B.C", "1.0.0"}}, 4},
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
  // The comment's commit carries its text and date; the others name their revision.
  EXPECT_EQ(git.out({"log", "--format=%s|%an <%ae>|%ct", "v1.0"}),
            "B.C revision 1.0.0|Ann Author <ann@example.org>|" + std::to_string(kLater) + "\n" +
                "A.C revision 1.0.2|Ann Author <ann@example.org>|" + std::to_string(kT0 + 200) + "\n" +
                git.out({"log", "-1", "--format=%s|%an <%ae>|%ct", "v1.0~2"}) + "\n" +
                "A.C revision 1.0.0|Ann Author <ann@example.org>|" + std::to_string(kT0));
  EXPECT_EQ(git.out({"log", "-1", "--format=%B", "v1.0~2"}), "change A\nsecond line");

  // Each set's tag holds exactly its members' revisions.  The first two
  // sets were never states of the branch, where B.C comes last by its
  // date: each gets a commit of its own.  The third is the branch's head.
  EXPECT_EQ(git.tree("set-1.0.0"), (std::set<std::string>{blob_of("A.C", "1.0.0"), blob_of("B.C", "1.0.0")}));
  EXPECT_EQ(git.tree("set-1.0.1"), (std::set<std::string>{blob_of("A.C", "1.0.1"), blob_of("B.C", "1.0.0")}));
  EXPECT_EQ(git.tree("set-1.0.2"), (std::set<std::string>{blob_of("A.C", "1.0.2"), blob_of("B.C", "1.0.0")}));
  EXPECT_EQ(git.out({"rev-parse", "set-1.0.2^{commit}"}), git.out({"rev-parse", "v1.0"}));
  EXPECT_EQ(git.out({"rev-parse", "set-1.0.1^{commit}~1"}), git.out({"rev-parse", "v1.0~2"}));
  EXPECT_EQ(git.out({"cat-file", "-t", "set-1.0.1"}), "tag");
  EXPECT_EQ(git.out({"tag", "-l", "--format=%(contents)", "set-1.0.0"}), "first set");
  EXPECT_EQ(git.out({"for-each-ref", "--format=%(refname)"}),
            "refs/heads/v1.0\nrefs/heads/v1.1\nrefs/tags/set-1.0.0\nrefs/tags/set-1.0.1\nrefs/tags/set-1.0.2");
}

}  // namespace
}  // namespace history_test
