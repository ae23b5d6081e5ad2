// process.cpp - finding and starting child programs, and whole small files.
//
// A child is started with posix_spawn and an argument vector: no shell
// ever sees the arguments, so blanks and shell characters in file names
// reach the child as they are.  The child inherits the terminal's process
// group, so a Ctrl+C reaches it too (the tools ignore it themselves).
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment is passed unchanged to posix_spawn, so the child sees the same variables as this
// program.
extern char** environ;

namespace plat {

namespace {

// access with X_OK also passes for a searchable folder, so S_ISREG is what keeps folders out of
// the result.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// This avoids a doubled slash: "/usr/bin/" and "ls" give "/usr/bin/ls", as "/usr/bin" does, and an
// empty folder gives the bare name.
std::string join(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

// The folder of the running program, from /proc/self/exe; empty if unknown.
std::string own_folder() {
  // A link text that fills the whole buffer may have been cut short, so it counts as unknown. A
  // program at "/prog" gives the root "/" rather than an empty string.
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.rfind('/');
  return slash == std::string::npos ? std::string() : buf.substr(0, slash == 0 ? 1 : slash);
}

// Signal 0 only checks that the process exists. EPERM means it exists but belongs to another user,
// so it still counts as alive.
bool process_alive(int pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool folder_writable(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // X_OK is needed as well, because files can only be created in a folder that can be entered.
  return (st.st_mode & S_IWUSR) != 0 && ::access(path, W_OK | X_OK) == 0;
}

std::string find_program(const char* name) {
  // Only a bare name is searched. A name with a slash is a path already, and an empty name finds
  // nothing.
  if (!name || !*name || std::strchr(name, '/')) return {};
  std::string own = own_folder();
  if (!own.empty()) {
    std::string candidate = join(own, name);
    if (is_executable_file(candidate)) return candidate;
  }
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  size_t at = 0;
  for (;;) {
    size_t end = list.find(':', at);
    std::string dir = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // An empty PATH entry, as in "a::b", stands for the current folder.
    std::string candidate = dir.empty() ? std::string("./") + name : join(dir, name);
    // When PATH is unset the loop still runs once over the empty list, but `path` being null lets
    // nothing match.
    if (path && is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

int run_child(const std::string& path, const std::vector<std::string>& argv) {
  return run_child(path, argv, nullptr);
}

// With err, the child's standard error goes through a pipe into *err. The read end is drained
// before waitpid, so a child that fills the pipe cannot block while this side waits for it.
int run_child(const std::string& path, const std::vector<std::string>& argv, std::string* err) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_t* use_actions = nullptr;
  if (err) {
    err->clear();
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    use_actions = &actions;
  }
  pid_t pid;
  int r = ::posix_spawn(&pid, path.c_str(), use_actions, nullptr, args.data(), environ);
  if (err) {
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (r == 0) {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
          err->append(buf, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
      }
    }
    ::close(pipe_fds[0]);
  }
  // A child that could not be started gives -1, with any collected text discarded.
  if (r != 0) return -1;
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, 0);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal reports 128 plus the signal number, as a shell does: SIGKILL (9)
  // gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool read_whole_file(const char* path, std::string* bytes) {
  bytes->clear();
  // FIFOs and devices are refused here. The length is only a hint to reserve; reading goes on
  // until a read of 0.
  if (!is_regular_file(path)) return false;
  int fd = file_open(path, Access::read);
  if (fd < 0) return false;
  int64_t length = file_length(fd);
  if (length > 0) bytes->reserve(static_cast<size_t>(length));
  char buf[16384];  // the tools' text buffer size
  bool ok = true;
  for (;;) {
    int64_t n = file_read(fd, buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  file_close(fd);
  return ok;
}

bool write_whole_file(const char* path, const std::string& bytes) {
  int fd = file_create(path);
  if (fd < 0) return false;
  bool ok = file_write(fd, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
  // A failing close makes the whole write count as failed, even after every byte was accepted.
  if (file_close(fd) != 0) ok = false;
  return ok;
}

}  // namespace plat
