// tool_switches.cpp - --help and --version, the same for every program.
#include "platform/tool_switches.h"

#include <cstdio>
#include <cstring>

namespace plat {

const char* tools_version() { return TOOLS_VERSION; }

int answer_standard_switch(int argc, char** argv, const char* name, std::string_view usage, int not_written) {
  // Only argv[1] is looked at; -1 means nothing was written and the command line stays the
  // program's own.
  if (argc < 2) return -1;
  const char* arg = argv[1];
  if (std::strcmp(arg, "--help") == 0) {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
  } else if (std::strcmp(arg, "--version") == 0) {
    std::printf("%s (stower tools) %s\n", name, tools_version());
  } else {
    return -1;
  }
  // Flushing here makes a failed write show up now, and ferror also catches an error left by the
  // earlier fwrite or printf.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output could not be written\n", name);
    return not_written;
  }
  return 0;
}

}  // namespace plat
