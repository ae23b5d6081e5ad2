// What an installation gives a user: a manual page for every program that
// man shows without a warning, and the Debian package that cpack makes,
// holding every program, page and document, whose programs run from an
// unpacked copy.  Each part is skipped only where its tools cannot be
// (groff and man; dpkg-deb and dpkg-shlibdeps): scripts/deps.sh installs
// them all on Debian.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {"varix",   "melda",   "peekvarix", "rebin",     "stower",
                                 "stowlog", "stowget", "stowcheck", "stowexport",
                                 "stowdiff"};

// The program `name` as found on PATH; empty when there is none.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path p = fs::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(p, ec) && (fs::status(p, ec).permissions() & fs::perms::owner_exec) != fs::perms::none)
      return p.string();
  }
  return "";
}

plat_test::RunOptions in_dir(const std::string& dir) {
  plat_test::RunOptions o;
  o.cwd = dir;
  o.no_stdin = true;
  return o;
}

// The first line of docs/NAME.md, "# NAME(1) - what it does", as the NAME
// section gives it: "NAME - what it does".
std::string whatis_line(const std::string& program) {
  std::string md = plat_test::read_file(std::string(TOOLS_SOURCE_DIR) + "/docs/" + program + ".md");
  std::string first = md.substr(0, md.find('\n'));
  std::string prefix = "# " + program + "(1) - ";
  if (first.compare(0, prefix.size(), prefix) != 0) return "";
  return program + " - " + first.substr(prefix.size());
}

TEST(ManualPages, EveryProgramHasOneThatShowsWithoutAWarning) {
  const std::string groff = on_path("groff"), man = on_path("man"), lexgrog = on_path("lexgrog");
  if (groff.empty() || man.empty()) GTEST_SKIP() << "groff or man is not installed (scripts/deps.sh installs them)";
  plat_test::RunOptions wide;
  wide.no_stdin = true;
  wide.env = {"MANWIDTH=80", "LC_ALL=C.UTF-8", "MANPAGER=cat", "PAGER=cat"};
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const std::string page = std::string(TOOLS_BUILD_DIR) + "/man/" + program + ".1";
    const std::string whatis = whatis_line(program);
    ASSERT_NE(whatis, "") << "docs/" << program << ".md does not open with its title line";

    plat_test::Run g = plat_test::run_program(groff, {"-ww", "-z", "-t", "-man", "-Tutf8", page}, wide);
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.err, "");

    // As installed: compressed, shown by man on terminals narrow and wide.
    for (const char* width : {"60", "80", "132"}) {
      SCOPED_TRACE(std::string("MANWIDTH=") + width);
      plat_test::RunOptions terminal = wide;
      terminal.env[0] = std::string("MANWIDTH=") + width;
      plat_test::Run m = plat_test::run_program(man, {"--warnings=w", "-l", page + ".gz"}, terminal);
      EXPECT_EQ(m.status, 0);
      EXPECT_EQ(m.err, "");
      EXPECT_NE(m.out.find("NAME\n       " + std::string(program) + " - "), std::string::npos)
          << m.out.substr(0, 400);
      EXPECT_NE(m.out.find("\nEXIT STATUS\n"), std::string::npos);
    }

    // What whatis and man -k read: the title line of the Markdown page.
    if (!lexgrog.empty()) {
      plat_test::Run w = plat_test::run_program(lexgrog, {page + ".gz"}, wide);
      EXPECT_EQ(w.out, page + ".gz: \"" + whatis + "\"\n");
    }
  }
}

TEST(DebianPackage, HoldsEveryProgramPageAndDocumentAndRunsUnpacked) {
  const std::string dpkg_deb = on_path("dpkg-deb");
  if (dpkg_deb.empty() || on_path("dpkg-shlibdeps").empty())
    GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps is not installed (scripts/deps.sh installs dpkg-dev)";
  const std::string dir = plat_test::make_temp_dir("package");
  plat_test::RunOptions build = in_dir(dir);
  build.timeout_seconds = 600;
  plat_test::Run pack = plat_test::run_program(
      CPACK_COMMAND, {"--config", std::string(TOOLS_BUILD_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B", dir}, build);
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;

  std::vector<std::string> debs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".deb") debs.push_back(e.path().string());
  ASSERT_EQ(debs.size(), 1u);
  const std::string deb = debs[0];
  EXPECT_EQ(fs::path(deb).filename().string().rfind("stower-tools_" TOOLS_VERSION "_", 0), 0u) << deb;

  // The control fields: the name, the version, and dependencies computed
  // from the programs' libraries.
  plat_test::Run fields = plat_test::run_program(dpkg_deb, {"-f", deb, "Package", "Version", "Depends"}, in_dir(dir));
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_NE(fields.out.find("Package: stower-tools\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " TOOLS_VERSION "\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Depends: "), std::string::npos) << fields.out;
  // (The C++ run-time is linked into the programs, except under the
  // sanitizers, so only the C library is always among them.)
  EXPECT_NE(fields.out.find("libc6 (>= "), std::string::npos) << fields.out;

  // The files, and nothing else.
  plat_test::Run list = plat_test::run_program(dpkg_deb, {"-c", deb}, in_dir(dir));
  ASSERT_EQ(list.status, 0) << list.err;
  std::set<std::string> files, expected = {"./usr/share/doc/stower-tools/README.md"};
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '-') files.insert(line.substr(line.rfind(' ') + 1));
  for (const char* p : kPrograms) {
    expected.insert(std::string("./usr/bin/") + p);
    expected.insert(std::string("./usr/share/man/man1/") + p + ".1.gz");
    expected.insert(std::string("./usr/share/doc/stower-tools/docs/") + p + ".md");
  }
  EXPECT_EQ(files, expected);

  // The programs, run from an unpacked copy.
  const std::string root = dir + "/root";
  ASSERT_EQ(plat_test::run_program(dpkg_deb, {"-x", deb, root}, in_dir(dir)).status, 0);
  const std::string bin = root + "/usr/bin/";
  for (const char* p : kPrograms) {
    plat_test::Run v = plat_test::run_program(bin + p, {"--version"}, in_dir(dir));
    EXPECT_EQ(v.status, 0) << p;
    EXPECT_EQ(v.out, std::string(p) + " (stower tools) " TOOLS_VERSION "\n");
  }
  const std::string old_text = "int main(void)\n{\n\treturn 0;\n}\n";
  const std::string new_text = "int main(void)\n{\n\treturn 1;\n}\n";
  plat_test::write_file(dir + "/a", "one\ntwo\nthree\n");
  plat_test::write_file(dir + "/b", "one\n2\nthree\nfour\n");
  ASSERT_EQ(plat_test::run_program(bin + "varix", {"-o=s", "a", "b"}, in_dir(dir)).status, 0);
  ASSERT_EQ(plat_test::run_program(bin + "melda", {"s", "a", "c"}, in_dir(dir)).status, 0);
  EXPECT_EQ(plat_test::read_file(dir + "/c"), "one\n2\nthree\nfour\n");

  // The check-in tool finds varix beside it in the unpacked copy, and the
  // first revision comes back from the Project File.
  const std::string work = dir + "/work";
  fs::create_directory(work);
  plat_test::write_file(work + "/main.c", old_text);
  fs::last_write_time(work + "/main.c", fs::file_time_type::clock::now() - std::chrono::hours(1));
  plat_test::Run v1 = plat_test::run_program(bin + "stower", {"-v1.0", "PROJ", "main.c"}, in_dir(work));
  ASSERT_EQ(v1.status, 0) << v1.err;
  plat_test::write_file(work + "/main.c", new_text);
  plat_test::Run ci = plat_test::run_program(bin + "stower", {"-i", "PROJ"}, in_dir(work));
  ASSERT_EQ(ci.status, 0) << ci.err;
  plat_test::Run get = plat_test::run_program(bin + "stowget", {"PROJ", "main.c", "1.0.0", "-o", "first.c"}, in_dir(work));
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(plat_test::read_file(work + "/first.c"), old_text);
  plat_test::Run check = plat_test::run_program(bin + "stowcheck", {"PROJ"}, in_dir(work));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
