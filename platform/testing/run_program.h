// run_program.h - test support: run a built program and capture what it does.
#pragma once

#include <string>
#include <vector>

namespace plat_test {

struct Run {
  int status = -1;      // exit status; 128 + signal number when killed by a signal
  std::string out;      // standard output
  std::string err;      // standard error
};

struct RunOptions {
  std::string cwd;                  // empty: the current directory
  std::string input;                // bytes on standard input (then end of input)
  bool no_stdin = false;            // standard input is /dev/null
  std::vector<std::string> env;     // extra NAME=VALUE entries
  std::vector<std::string> unset;   // variables to remove
  int timeout_seconds = 60;         // killed with SIGKILL after this (status 128 + 9)
  int timeout_ms = 0;               // when not 0, the timeout in milliseconds instead
  bool timeout_sigterm = false;     // at the timeout send SIGTERM (SIGKILL 5 s later if need be)
};

// Runs `program` (a path) with the arguments, without a shell.
Run run_program(const std::string& program, const std::vector<std::string>& args,
                const RunOptions& options = {});

// Directory of the built programs: $TOOLS_BIN_DIR, else the compile-time default.
std::string bin_dir();

// A fresh empty directory under the test temp dir; removed by the caller or left.
std::string make_temp_dir(const std::string& tag);
std::string read_file(const std::string& path);    // whole file as bytes; empty if missing
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Makes a FIFO (a named pipe) at `path`; false if it cannot.
bool make_fifo(const std::string& path);

}  // namespace plat_test
