// scene.cpp - a Project File made by the built check-in tool.
#include "history/tests/scene.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace history_test {

Scene::Scene(const std::string& tag) : dir(plat_test::make_temp_dir(tag)) {}

void Scene::put(const std::string& name, const std::string& text, uint32_t stamp) {
  plat_test::write_file(dir + "/" + name, text);
  // Writing the file sets its modification time to now, so the stamp is set afterwards. The stamp
  // is what stower stores and what stowlog later prints. ASSERT_TRUE in a void helper returns only
  // from put, not from the calling test.
  ASSERT_TRUE(plat::set_file_mtime((dir + "/" + name).c_str(), stamp));
}

plat_test::Run Scene::run(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input) const {
  plat_test::RunOptions opts;
  opts.cwd = dir;
  opts.input = input;
  opts.no_stdin = input.empty();
  opts.timeout_seconds = 30;
  // TZ=UTC makes every run read local times as UTC. tree_test relies on this when it passes a date
  // with no zone to --at.
  opts.env = {"TZ=UTC"};
  return plat_test::run_program(plat_test::bin_dir() + "/" + program, args, opts);
}

void Scene::stower(const std::vector<std::string>& args, const std::string& input) const {
  plat_test::Run r = run("stower", args, input);
  // The failure message names args.front(), the mode flag such as -v1.0 or -c, so every call must
  // pass at least one argument.
  ASSERT_EQ(r.status, 0) << "stower " << args.front() << "\n" << r.err;
}

Snapshot snapshot(const std::string& path) {
  Snapshot s;
  s.bytes = plat_test::read_file(path);
  plat::file_mtime_ns(path.c_str(), &s.mtime_ns);
  return s;
}

}  // namespace history_test
