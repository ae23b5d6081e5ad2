// run_in_process.h - runs an applier's run() on files made for one case.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace applier_test {

struct Result {
  int status = -1;
  std::string dest;  // the destination file as written
};

// Writes script and source into a fresh directory, calls
// run("tool", script, source, dest) and reads the destination back.
template <typename Run>
Result apply(Run run, const std::string& script, const std::string& source) {
  const std::string dir = plat_test::make_temp_dir("apply");
  const std::string s = dir + "/script", f = dir + "/source", d = dir + "/dest";
  plat_test::write_file(s, script);
  plat_test::write_file(f, source);
  std::vector<std::string> args = {"tool", s, f, d};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Result r;
  r.status = run(static_cast<int>(args.size()), argv.data());
  r.dest = plat_test::read_file(d);
  std::filesystem::remove_all(dir);
  return r;
}

// A case of the command-loop tables: the script, the source and what the
// tool must write.
struct Case {
  const char* name;
  std::string script;
  std::string source;
  std::string dest;
};

}  // namespace applier_test
