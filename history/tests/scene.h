// scene.h - test support for the history tools: a folder with a Project
// File made by the built check-in tool, and runs of the built programs in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace history_test {

struct Scene {
  explicit Scene(const std::string& tag);
  std::string dir;
  std::string project = "P.PRJ";

  // Writes a member file with the given modification time.
  void put(const std::string& name, const std::string& text, uint32_t stamp);
  // Runs a built program in the folder; `input` on standard input.
  plat_test::Run run(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input = "") const;
  // Runs the check-in tool and expects it to succeed.
  void stower(const std::vector<std::string>& args, const std::string& input = "") const;
  std::string path() const { return dir + "/" + project; }
};

// A Project File's bytes and modification time, to show a run left it alone.
struct Snapshot {
  std::string bytes;
  int64_t mtime_ns = 0;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const std::string& path);

}  // namespace history_test
