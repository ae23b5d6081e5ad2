// child_program.h - test support: a built program running beside the test,
// fed through a pipe and watched while it runs (for runs that must be
// caught half-way: waiting at a question, holding a file, killed).
#pragma once

#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace plat_test {

struct ChildOptions {
  std::string cwd;          // empty: the current directory
  std::string stdout_path;  // standard output goes there (e.g. /dev/full); empty: captured
};

class Child {
 public:
  // Starts `program` (a path) with the arguments, without a shell; its
  // standard input is a pipe from the test.
  Child(const std::string& program, const std::vector<std::string>& args,
        const ChildOptions& options = {});
  ~Child();  // a child still running is killed
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const std::string& bytes);  // to its standard input
  // Waits until its standard error holds `text`; false when it ended or
  // the time ran out first.
  bool wait_for_err(const std::string& text, int timeout_seconds = 30);
  void kill();                           // SIGKILL, at once
  // Closes its standard input and waits for its end (killed after the
  // timeout): status as run_program gives it, and what it wrote.
  Run finish(int timeout_seconds = 60);

 private:
  int pid_ = -1;
  int input_ = -1;
  int ended_status_ = 0;  // its wait status, when it was seen to end while watched
  std::string dir_, out_path_, err_path_;
  bool captured_out_ = true;
};

}  // namespace plat_test
