// run_pty.h - test support: run a built program with a pseudo-terminal as
// its standard input, as a person at the keyboard would.
#pragma once

#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace plat_test {

struct PtyRun {
  Run run;                    // status, standard output and standard error (files, not the terminal)
  std::string terminal;       // what the program's terminal showed: echoed keys
  bool modes_restored = false;  // after the run the terminal is canonical with echo again
};

// Runs `program` in a session of its own whose controlling terminal is a
// new pseudo-terminal on standard input.  Once standard error holds
// `wait_for` (at once when it is empty), `keys` are typed.  options.input
// and options.no_stdin are not used.
PtyRun run_program_pty(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options, const std::string& wait_for,
                       const std::string& keys);

}  // namespace plat_test
