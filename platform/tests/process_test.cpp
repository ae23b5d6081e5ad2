// Child programs, the single key read, the wild-card search, whole files.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

std::string fresh_dir(const char* tag) {
  std::string tmpl = std::string(::testing::TempDir()) + "proc_" + tag + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  EXPECT_NE(::mkdtemp(buf.data()), nullptr);
  return buf.data();
}

void put(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(plat::write_whole_file(path.c_str(), bytes)) << path;
}

// The name of the running test program, which find_program must find in
// its own folder before PATH is looked at.
std::string own_name() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  std::string s = buf;
  return s.substr(s.rfind('/') + 1);
}

TEST(FindProgram, OwnFolderFirstThenPath) {
  std::string self = own_name();
  ASSERT_FALSE(self.empty());
  std::string found = plat::find_program(self.c_str());
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  EXPECT_EQ(found, exe);

  // On PATH: a script of our own, executable, found in the listed folder;
  // a file without the execute bit is passed over.
  std::string dir = fresh_dir("path");
  put(dir + "/tool_on_path", "#!/bin/sh\nexit 7\n");
  ::chmod((dir + "/tool_on_path").c_str(), 0755);
  put(dir + "/not_executable", "x");
  ::chmod((dir + "/not_executable").c_str(), 0644);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ("/nonexistent:" + dir + ":" + old_path).c_str(), 1);
  EXPECT_EQ(plat::find_program("tool_on_path"), dir + "/tool_on_path");
  EXPECT_EQ(plat::find_program("not_executable"), "");
  EXPECT_EQ(plat::find_program("no_such_program_anywhere"), "");
  EXPECT_EQ(plat::find_program("a/b"), "");  // names only
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST(RunChild, StatusSignalAndFailure) {
  std::string sh = plat::find_program("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(plat::run_child(sh, {"sh", "-c", "exit 0"}), 0);
  EXPECT_EQ(plat::run_child(sh, {"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(plat::run_child(sh, {"sh", "-c", "kill -TERM $$"}), 128 + 15);
  EXPECT_EQ(plat::run_child("/nonexistent/program", {"program"}), -1);
  EXPECT_EQ(plat::run_child(sh, {}), -1);
}

TEST(RunChild, ArgumentsArriveIntact) {
  // No shell between us and the child: each argument is one argv entry.
  std::string dir = fresh_dir("args");
  std::string touch = plat::find_program("touch");
  ASSERT_FALSE(touch.empty());
  const std::vector<std::string> names = {"a b", "$(echo x);|&", "'\"*?", "-dash"};
  std::vector<std::string> argv = {"touch", "--"};
  for (const auto& n : names) argv.push_back(dir + "/" + n);
  EXPECT_EQ(plat::run_child(touch, argv), 0);
  for (const auto& n : names) EXPECT_TRUE(plat::path_exists((dir + "/" + n).c_str())) << n;
  EXPECT_EQ(plat::dir_search((dir + "/*").c_str()).size(), names.size());
}

// Standard input replaced for one test, and given back afterwards.
class StdinSwap {
 public:
  explicit StdinSwap(int fd) : saved_(::dup(0)) { ::dup2(fd, 0); }
  ~StdinSwap() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ReadKey, PipeGivesOneByteThenEnd) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "nY", 2), 2);
  ::close(p[1]);
  {
    StdinSwap swap(p[0]);
    EXPECT_FALSE(plat::stdin_is_terminal());
    EXPECT_EQ(plat::read_key(), 'n');
    EXPECT_EQ(plat::read_key(), 'Y');
    EXPECT_EQ(plat::read_key(), -1);
  }
  ::close(p[0]);
}

TEST(ReadKey, TerminalWithoutEchoRestoredAfterwards) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    StdinSwap swap(slave);
    EXPECT_TRUE(plat::stdin_is_terminal());
    // No Enter: one key is enough in non-canonical mode.  The key is typed
    // once echo is off, as a person would type after the question.
    std::thread typist([master, slave] {
      for (int i = 0; i < 5000; ++i) {
        struct termios t;
        if (::tcgetattr(slave, &t) == 0 && !(t.c_lflag & ECHO)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (::write(master, "y", 1) != 1) std::abort();
    });
    EXPECT_EQ(plat::read_key(), 'y');
    typist.join();
    struct termios t;
    ASSERT_EQ(::tcgetattr(0, &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ECHO);
  }
  struct pollfd pf = {master, POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 50), 0) << "the key was echoed";
  ::close(slave);
  ::close(master);
}

TEST(DirSearch, PatternsHiddenNamesAndKinds) {
  std::string dir = fresh_dir("search");
  for (const char* n : {"a.c", "b.c", "B.C", "c.h", ".hidden.c", "x y.c", "a1.c", "a[1].c", "back\\slash.c"})
    put(dir + "/" + n, "x");
  ASSERT_EQ(::mkdir((dir + "/sub.c").c_str(), 0755), 0);  // a folder never matches
  ASSERT_EQ(::mkfifo((dir + "/fifo.c").c_str(), 0644), 0);  // nor a pipe
  struct Case {
    std::string arg;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {dir + "/*.c", {"a.c", "a1.c", "a[1].c", "b.c", "back\\slash.c", "x y.c"}},
      {dir + "/?.[ch]", {}},             // '[' and ']' are ordinary characters
      {dir + "/a[1].c", {"a[1].c"}},
      {dir + "/?[1].c", {"a[1].c"}},
      {dir + "/back\\slash.c", {"back\\slash.c"}},  // and so is '\\'
      {dir + "/back\\s*", {"back\\slash.c"}},
      {dir + "/B.C", {"B.C"}},           // the case on disk, matched exactly
      {dir + "/.*", {".hidden.c"}},      // hidden names only for a '.' pattern
      {dir + "/*", {"B.C", "a.c", "a1.c", "a[1].c", "b.c", "back\\slash.c", "c.h", "x y.c"}},
      {dir + "/nomatch*", {}},
      {dir + "/", {}},
      {dir + "/missing_folder/*", {}},
  };
  for (const auto& c : cases) {
    auto got = plat::dir_search(c.arg.c_str());
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (const std::string& n : c.names) want.push_back(dir + "/" + n);  // the folder part kept
    EXPECT_EQ(got, want) << c.arg;
  }
}

TEST(WholeFile, ReadWriteAndRefusals) {
  std::string dir = fresh_dir("whole");
  std::string bytes(40000, 'x');
  bytes[5] = '\0';
  bytes[39999] = '\x1A';
  put(dir + "/f", bytes);
  std::string back;
  EXPECT_TRUE(plat::read_whole_file((dir + "/f").c_str(), &back));
  EXPECT_EQ(back, bytes);  // as bytes: nothing translated
  EXPECT_FALSE(plat::read_whole_file((dir + "/missing").c_str(), &back));
  EXPECT_FALSE(plat::read_whole_file(dir.c_str(), &back));
  EXPECT_FALSE(plat::write_whole_file(dir.c_str(), "x"));
  EXPECT_FALSE(plat::write_whole_file((dir + "/no/such").c_str(), "x"));
}

}  // namespace
