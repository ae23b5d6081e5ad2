// tree.cpp - files named by relative paths, written inside a folder and
// never through a symbolic link out of it.
//
// A folder is entered part by part with openat(O_NOFOLLOW | O_DIRECTORY),
// each part relative to the descriptor of the one before, so a link put
// where a folder was expected is met, not followed, even when it appears
// between our look and our step.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace plat {

namespace {

int open_dir_at(int at, const char* name, bool follow) {
  int fd;
  do fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  while (fd < 0 && errno == EINTR);
  return fd;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The real path of a folder, or "" when it cannot be had.
std::string real_folder(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

bool relative_name_ok(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool leaves_folder(const char* base, std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return false;  // directly in the folder
  const std::string root = real_folder(base);
  if (root.empty()) return false;
  // The deepest of its folders that exists, really.
  std::string folder(name.substr(0, slash));
  for (;;) {
    std::string real = real_folder(std::string(base) + "/" + folder);
    if (!real.empty())
      return !(real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                                (root == "/" || real[root.size()] == '/')));
    size_t up = folder.rfind('/');
    if (up == std::string::npos) return false;  // none of them exists yet
    folder.resize(up);
  }
}

bool make_folders(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : dir.rfind('/', slash);
  if (slash != std::string::npos && slash > 0 && !make_folders(dir.substr(0, slash))) return false;
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    detail::note_error(errno);
    return false;
  }
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Placed place_file(const std::string& dir, std::string_view name, std::string_view bytes, uint32_t stamp,
                  bool replace) {
  if (!relative_name_ok(name)) return Placed::bad_name;
  Fd folder;
  folder.fd = open_dir_at(AT_FDCWD, dir.empty() ? "." : dir.c_str(), true);  // the folder as given
  if (folder.fd < 0) return Placed::failed;
  size_t start = 0;
  for (size_t slash; (slash = name.find('/', start)) != std::string_view::npos; start = slash + 1) {
    const std::string part(name.substr(start, slash - start));
    int next = open_dir_at(folder.fd, part.c_str(), false);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(folder.fd, part.c_str(), 0777) != 0 && errno != EEXIST) return Placed::failed;
      next = open_dir_at(folder.fd, part.c_str(), false);
    }
    if (next < 0) {
      struct stat st;
      if (::fstatat(folder.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISLNK(st.st_mode) ? Placed::link_on_the_way : Placed::in_the_way;
      return Placed::failed;
    }
    ::close(folder.fd);
    folder.fd = next;
  }
  const std::string last(name.substr(start));
  struct stat st;
  if (::fstatat(folder.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!replace || S_ISDIR(st.st_mode)) return Placed::in_the_way;
  }
  // The new file beside the final name, under a name of its own.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = "." + last.substr(0, 200) + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    do fd = ::openat(folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return Placed::failed;
  }
  if (fd < 0) return Placed::failed;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(stamp);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ok = ok && ::futimens(fd, times) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlinkat(folder.fd, temp.c_str(), 0);
    return Placed::failed;
  }
  crash_point();
  int r = replace ? ::renameat(folder.fd, temp.c_str(), folder.fd, last.c_str())
                  : ::renameat2(folder.fd, temp.c_str(), folder.fd, last.c_str(), RENAME_NOREPLACE);
  if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    r = ::linkat(folder.fd, temp.c_str(), folder.fd, last.c_str(), 0);
    if (r == 0) ::unlinkat(folder.fd, temp.c_str(), 0);
  }
  if (r != 0) {
    const int e = errno;
    ::unlinkat(folder.fd, temp.c_str(), 0);
    return e == EEXIST || e == EISDIR || e == ENOTEMPTY ? Placed::in_the_way : Placed::failed;
  }
  return Placed::written;
}

}  // namespace plat
