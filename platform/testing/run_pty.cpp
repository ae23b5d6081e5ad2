// run_pty.cpp - a pseudo-terminal on a child's standard input.
#include "platform/testing/run_pty.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace plat_test {

namespace {

// Reads what the terminal shows so far, without waiting.
void drain(int master, std::string* shown) {
  // Loops on a zero-timeout poll, so it returns as soon as nothing is ready. Each read appends up
  // to 256 bytes.
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    char buf[256];
    ssize_t n = ::read(master, buf, sizeof buf);
    // A read that returns 0 or an error also ends the drain.
    if (n <= 0) return;
    shown->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

PtyRun run_program_pty(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options, const std::string& wait_for,
                       const std::string& keys) {
  PtyRun result;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // Any failure to open, grant or unlock the pseudo-terminal aborts the test process.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
  // The slave's name is copied into a string before the fork, so the child can reopen the slave by
  // name.
  std::string slave_name = ::ptsname(master);
  // The parent keeps the terminal open too, to look at its modes afterwards.
  int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) std::abort();

  std::string dir = make_temp_dir("pty");
  std::string out_path = dir + "/out", err_path = dir + "/err";
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::setsid();
    int tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (tty < 0 || out < 0 || err < 0) _exit(126);
    ::dup2(tty, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(master);
    ::close(slave);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
    for (const auto& u : options.unset) ::unsetenv(u.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }

  // Only timeout_seconds is used here; timeout_ms and timeout_sigterm are not read.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int wstatus = 0;
  bool typed = false, ended = false;
  std::chrono::steady_clock::time_point prompt_seen{};
  while (!ended) {
    // Draining on every pass collects the echo as it appears, instead of leaving it queued in the
    // terminal.
    drain(master, &result.terminal);
    // Standard error is reread from its file on each pass until the prompt text appears; an empty
    // wait_for matches at once.
    if (!typed && (wait_for.empty() || read_file(err_path).find(wait_for) != std::string::npos)) {
      // A key typed while the terminal still echoes would show, whatever
      // the program does next: type once it has switched echo off (or
      // after a grace period, for a program that never does).
      if (prompt_seen == std::chrono::steady_clock::time_point{}) prompt_seen = std::chrono::steady_clock::now();
      struct termios now;
      // Echo is read through the parent's own slave descriptor, which is why the parent kept the
      // slave open.
      bool quiet = ::tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO);
      // Types as soon as echo is off, or 2 s after the prompt was first seen. typed is set even
      // when keys is empty, so this branch runs at most once.
      if (quiet || std::chrono::steady_clock::now() - prompt_seen > std::chrono::seconds(2)) {
        if (!keys.empty() && ::write(master, keys.data(), keys.size()) < 0) std::abort();
        typed = true;
      }
    }
    pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) ended = true;
    else if (r < 0 && errno != EINTR) break;
    else if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ended = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // A last drain catches what the terminal showed between the final pass and the child's end.
  drain(master, &result.terminal);
  if (WIFEXITED(wstatus)) result.run.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.run.status = 128 + WTERMSIG(wstatus);
  struct termios modes;
  // Both ICANON and ECHO must be set after the child has ended. A failed tcgetattr counts as not
  // restored.
  result.modes_restored =
      ::tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
  result.run.out = read_file(out_path);
  result.run.err = read_file(err_path);
  ::close(slave);
  ::close(master);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  ::rmdir(dir.c_str());
  return result;
}

}  // namespace plat_test
