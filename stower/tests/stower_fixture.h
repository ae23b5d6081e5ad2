// stower_fixture.h - a project folder for tests of the built check-in tool.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"
#include "stower/testing/project_items.h"

namespace stower_fixture {

namespace fs = std::filesystem;

inline std::string bin(const char* program) { return plat_test::bin_dir() + "/" + program; }

// A fresh folder with a clock of its own: every file written through
// `put` gets a modification time one second later than the one before, so
// that each edit counts as a change however fast the test runs.
class Project {
 public:
  explicit Project(const char* tag) : dir_(plat_test::make_temp_dir(tag)) {}

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void put(const std::string& name, const std::string& bytes) {
    plat_test::write_file(path(name), bytes);
    set_time(name, next_stamp_++);
  }
  uint32_t stamp(const std::string& name) const { return stamps_.at(name); }
  void set_time(const std::string& name, long seconds) {
    stamps_[name] = static_cast<uint32_t>(seconds);
    auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    fs::last_write_time(path(name), std::chrono::file_clock::from_sys(sys));
  }
  void read_only(const std::string& name, bool on) {
    fs::permissions(path(name), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    on ? fs::perm_options::remove : fs::perm_options::add);
  }

  plat_test::Run stower(const std::vector<std::string>& args, const std::string& input = "",
                        const std::string& program = bin("stower")) const {
    plat_test::RunOptions o;
    o.cwd = dir_;
    o.input = input;
    return plat_test::run_program(program, args, o);
  }

  // A copy of the tool in a folder of its own, where stand-ins for the
  // child programs can be put beside it (they are looked for there first).
  std::string tool_copy() const {
    std::string dir = plat_test::make_temp_dir("toolcopy");
    fs::copy_file(bin("stower"), dir + "/stower");
    return dir;
  }
  // A shell script as a stand-in program in the folder `dir`.
  static void stand_in(const std::string& dir, const char* name, const std::string& body) {
    plat_test::write_file(dir + "/" + name, "#!/bin/sh\n" + body);
    fs::permissions(dir + "/" + name, fs::perms::owner_all, fs::perm_options::add);
  }

  stower_test::Items items(const std::string& project = "PROJ") const {
    return stower_test::project_items(path(project));
  }

 private:
  std::string dir_;
  std::map<std::string, uint32_t> stamps_;
  long next_stamp_ = 1000000000;
};

// A shell script (run as `sh -c SCRIPT TOOL COMMAND` in the project's
// folder) that runs TOOL COMMAND PROJ reading its text from one pipe and
// reporting on another: once the tool has asked for the text it gets
// Ctrl+C, then the text and its end.  What it said goes to the file "said",
// then its exit status as "status N".
inline constexpr const char* kCtrlCDuringText =
    "mkfifo in out\n"
    "\"$0\" \"$1\" PROJ <in 2>out & pid=$!\n"
    "exec 3>in 4<out\n"
    "while read -r line <&4; do echo \"$line\" >>said; case \"$line\" in Enter*) break;; esac; done\n"
    "kill -INT $pid\n"
    "echo 'typed after Ctrl+C' >&3\n"
    "exec 3>&-\n"
    "cat <&4 >>said\n"
    "wait $pid\n"
    "echo \"status $?\" >>said\n";

// The names in the project's folder that begin with "$$TEMP$$", one a
// line, sorted: what the check-in tool's temporary files left there.
inline std::string temporary_files(const Project& p) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(p.dir())) {
    std::string name = e.path().filename().string();
    if (name.rfind("$$TEMP$$", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + "\n";
  return out;
}

}  // namespace stower_fixture
