// test_main.cpp - the main of every test program: each run works in a folder
// of its own.
//
// Before any test runs, a fresh folder is made under $TMPDIR (or /tmp) and
// handed to the tests as TEST_TMPDIR, which both ::testing::TempDir() and
// plat_test::make_temp_dir() honour. When every test of the run passed, the
// folder and everything the tests left in it are removed; when one failed it
// stays, and its path is printed, so the files can be looked at. Two runs of
// the suite on one machine therefore never meet, and a passing run leaves
// nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
  // A death test that re-executes this program inherits the parent's folder
  // through the environment and must not remove it.
  const char* inherited = std::getenv("TOOLS_TEST_ROOT");
  std::string root;
  if (inherited && *inherited) {
    root = inherited;
  } else {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/tools-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
      std::perror(tmpl.c_str());
      return 2;
    }
    root = buf.data();
    ::setenv("TOOLS_TEST_ROOT", root.c_str(), 1);
  }
  ::setenv("TEST_TMPDIR", (root + "/").c_str(), 1);

  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (inherited && *inherited) return result;
  if (result == 0) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  } else {
    std::fprintf(stderr, "test files kept in %s\n", root.c_str());
  }
  return result;
}
