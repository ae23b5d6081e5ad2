// run_program.cpp - fork, exec and capture, for the program tests.
#include "platform/testing/run_program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace plat_test {

namespace {
// Picks the base for scratch directories: TEST_TMPDIR, else TMPDIR, else /tmp. A variable that is
// set but empty counts as unset.
std::string temp_root() {
  const char* t = std::getenv("TEST_TMPDIR");
  if (!t || !*t) t = std::getenv("TMPDIR");
  if (!t || !*t) t = "/tmp";
  return t;
}
}  // namespace

// Reads in 64 KiB chunks until fread returns 0. A missing file, an unreadable file and an empty
// file all give an empty string.
std::string read_file(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // Aborts the whole test process when the file cannot be opened for writing.
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

bool file_exists(const std::string& path) {
  struct stat st;
  // Uses lstat, so a dangling symlink, a FIFO or a directory at the path counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

std::string make_temp_dir(const std::string& tag) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the template is copied into a writable,
  // NUL-terminated buffer. For example, tag "run" gives /tmp/tools_run_ followed by six generated
  // characters.
  std::string tmpl = temp_root() + "/tools_" + tag + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) std::abort();
  return std::string(buf.data());
}

std::string bin_dir() {
  const char* d = std::getenv("TOOLS_BIN_DIR");
  // The environment variable wins over the compile-time value, and an empty value is ignored.
  if (d && *d) return d;
#ifdef TOOLS_BIN_DIR
  return TOOLS_BIN_DIR;
#else
  return "bin";
#endif
}

Run run_program(const std::string& program, const std::vector<std::string>& args,
                const RunOptions& options) {
  Run run;
  std::string dir = make_temp_dir("run");
  std::string in_path = dir + "/in", out_path = dir + "/out", err_path = dir + "/err";
  // The input is written to a file before the fork, so the child reads it from start to end of
  // file.
  write_file(in_path, options.input);

  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    int in = ::open(options.no_stdin ? "/dev/null" : in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit code 126 marks a failure to set up the child, and 127 (below) a failed exec. A test can
    // tell these apart from most statuses of the program itself.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    // The environment is changed only in the child after the fork, so the test process keeps its
    // own.
    for (const auto& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
    for (const auto& u : options.unset) ::unsetenv(u.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  // timeout_ms takes over when it is positive; otherwise the seconds are scaled, so the default 60
  // becomes 60000 ms.
  auto deadline = std::chrono::steady_clock::now() +
                  (options.timeout_ms > 0 ? std::chrono::milliseconds(options.timeout_ms)
                                          : std::chrono::milliseconds(1000LL * options.timeout_seconds));
  bool termed = false;
  for (;;) {
    // Polls with WNOHANG every 2 ms instead of blocking, so the deadline can be checked between
    // polls.
    pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // With timeout_sigterm, the first expiry sends SIGTERM and moves the deadline 5 s on. Only a
      // second expiry reaches SIGKILL and the blocking wait.
      if (options.timeout_sigterm && !termed) {
        ::kill(pid, SIGTERM);
        termed = true;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        continue;
      }
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A signal death is folded into the status as 128 + signal, so a SIGKILL at the timeout gives
  // 137.
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) run.status = 128 + WTERMSIG(wstatus);
  // The output files are read only after the child has been reaped, so all it wrote is there. Then
  // the scratch files and the directory are removed.
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  ::unlink(in_path.c_str());
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  ::rmdir(dir.c_str());
  return run;
}

}  // namespace plat_test
