// child_program.cpp - a program running beside the test, for the tests.
#include "platform/testing/child_program.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace plat_test {

// Standard output goes to a file in a fresh temporary folder unless a path is given, and standard
// error always goes there. Standard input is a pipe that send() writes to. A failed pipe or fork
// aborts the test program.
Child::Child(const std::string& program, const std::vector<std::string>& args,
             const ChildOptions& options) {
  dir_ = make_temp_dir("child");
  out_path_ = options.stdout_path.empty() ? dir_ + "/out" : options.stdout_path;
  captured_out_ = options.stdout_path.empty();
  err_path_ = dir_ + "/err";
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // The files are opened before chdir, so a relative stdout_path stays relative to the test's
    // own folder. The program path, though, is resolved after the change.
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 means the child's setup failed and 127 means execv failed, following shell usage.
    if (out < 0 || err < 0) _exit(126);
    ::dup2(pipe_fds[0], 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(pipe_fds[0]);
  pid_ = pid;
  // Only the write end stays open here, so the child sees end of input once finish() closes it.
  input_ = pipe_fds[1];
  // A child that ends without reading its input must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
}

// A child still running is killed and reaped, allowing up to 5 seconds. rmdir removes the folder
// only when nothing else is left in it.
Child::~Child() {
  if (pid_ > 0) {
    kill();
    finish(5);
  }
  if (input_ >= 0) ::close(input_);
  ::unlink(err_path_.c_str());
  if (captured_out_) ::unlink(out_path_.c_str());
  ::rmdir(dir_.c_str());
}

// The loop covers partial writes. A child that closed its input stops the sending silently,
// because SIGPIPE is ignored.
void Child::send(const std::string& bytes) {
  size_t done = 0;
  while (input_ >= 0 && done < bytes.size()) {
    ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// The whole error file is reread every 5 ms until the text shows up, the deadline passes or the
// child ends.
bool Child::wait_for_err(const std::string& text, int timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(err_path_).find(text) != std::string::npos) return true;
    int status;
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != 0) {
      // Ended (reaped here: finish() then reports it as killed), or gone.
      if (pid_ > 0) {
        pid_ = -1;
        ended_status_ = status;
      }
      // The file is checked once more, since the child may have written the text just before it
      // ended.
      return read_file(err_path_).find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void Child::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Run Child::finish(int timeout_seconds) {
  Run run;
  // The input is closed first, so a child reading to the end of its input can finish.
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  // Starting from ended_status_ keeps the status of a child already reaped by wait_for_err.
  int wstatus = ended_status_;
  if (pid_ > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
      pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
      if (r == pid_) break;
      if (r < 0 && errno != EINTR) break;
      // Past the deadline the child is killed and waited for, so its status becomes 137.
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wstatus, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
  }
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) run.status = 128 + WTERMSIG(wstatus);
  if (captured_out_) run.out = read_file(out_path_);
  run.err = read_file(err_path_);
  return run;
}

}  // namespace plat_test
