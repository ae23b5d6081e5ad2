// fault_layer.cpp - a power cut, pauses at named points, a full disk:
// what the tests of crash order and of two programs at once need.
//
// Invariants of the power cut:
//  1. While it is on, every change this layer makes to a file is preceded
//     by a note: a write or a cut keeps the bytes it replaces (and the
//     length the file had at its last flush), a creation, a removal or a
//     rename keeps what undoes it.
//  2. A flush of a file forgets its notes; a flush of a folder forgets the
//     notes of the names in it.  What is noted is exactly what a power cut
//     may lose.
//  3. At the cut the notes are played back, the latest first: the data of
//     every file (through a descriptor of its own, so a file renamed or
//     removed meanwhile is reached too), then the names.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace plat {

namespace {

struct Undo {
  int64_t offset;
  std::string bytes;      // what stood there before the write
  int64_t length_before;  // the file's length before it
};

// A file written since its last flush.
struct Pending {
  int fd = -1;               // a descriptor of its own, for the playback
  int64_t durable_length = 0;
  std::vector<Undo> undo;    // in the order written
};

enum class NameKind { created, removed, renamed };
struct NameNote {
  NameKind kind;
  std::string path, to;  // renamed: path -> to
  std::string dir;       // the folder whose flush makes it lasting
  int kept = -1;         // removed, or renamed over a file: the file that stood there
};

struct LossState {
  bool decided = false;
  bool on = false;
  bool keep_prefix = false;
  unsigned seed = 0;
  std::map<std::pair<uint64_t, uint64_t>, Pending> files;
  std::vector<NameNote> names;
  bool full_decided = false;
  long full_countdown = 0;
};

LossState& loss() {
  static LossState* s = new LossState;  // never destroyed: a cut may come at exit
  return *s;
}

bool on() {
  LossState& s = loss();
  if (!s.decided) {
    s.decided = true;
    if (const char* v = std::getenv(kPowerLossVar)) {
      s.on = true;
      s.keep_prefix = std::strcmp(v, "all") != 0;
      s.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
      ::unsetenv(kPowerLossVar);  // the child programs run without it
    }
  }
  return s.on;
}

std::pair<uint64_t, uint64_t> key_of(int fd, int64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {0, 0};
  if (size) *size = static_cast<int64_t>(st.st_size);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The folder of a path as the system names it, so that two spellings of
// one folder meet.
std::string folder_of(const char* path) {
  std::string p = path;
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  char buf[4096];
  return ::realpath(dir.c_str(), buf) ? std::string(buf) : dir;
}

Pending* pending_for(int fd) {
  int64_t size = 0;
  auto key = key_of(fd, &size);
  if (key.second == 0) return nullptr;
  LossState& s = loss();
  auto it = s.files.find(key);
  if (it != s.files.end()) return &it->second;
  Pending p;
  // An opening of its own, not a copy of the caller's descriptor: a copy
  // would share the opening's lock and keep it after the caller's close.
  p.fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  p.durable_length = size;
  return &s.files.emplace(key, std::move(p)).first->second;
}

// The bytes [offset, offset + n) as they stand, cut at the file's end.
std::string bytes_at(int fd, int64_t offset, size_t n) {
  std::string out(n, '\0');
  ssize_t got = ::pread(fd, out.data(), n, static_cast<off_t>(offset));
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

int keep_file(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW); }

// Makes `path` again with the kept file's bytes.
void restore_from(int kept, const std::string& path) {
  if (kept < 0) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(kept, buf, sizeof buf, at);
    if (n <= 0) break;
    if (::write(fd, buf, static_cast<size_t>(n)) != n) break;
    at += n;
  }
  struct stat st;
  if (::fstat(kept, &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  ::close(fd);
}

}  // namespace

namespace detail {

void note_write(int fd, int64_t offset, size_t n) {
  if (!on() || n == 0) return;
  if (offset < 0) offset = static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
  if (offset < 0) return;
  Pending* p = pending_for(fd);
  if (!p) return;
  // Read through our own descriptor: the caller's may be write only.
  int64_t size = 0;
  key_of(fd, &size);
  p->undo.push_back({offset, bytes_at(p->fd >= 0 ? p->fd : fd, offset, n), size});
}

void note_truncate(int fd, int64_t length) {
  if (!on()) return;
  Pending* p = pending_for(fd);
  int64_t size = 0;
  key_of(fd, &size);
  if (p)
    p->undo.push_back({length, length < size ? bytes_at(p->fd >= 0 ? p->fd : fd, length, static_cast<size_t>(size - length)) : std::string(), size});
}

void note_sync(int fd) {
  if (!on()) return;
  auto it = loss().files.find(key_of(fd, nullptr));
  if (it == loss().files.end()) return;
  if (it->second.fd >= 0) ::close(it->second.fd);
  loss().files.erase(it);
}

void note_created(const char* path) {
  if (!on()) return;
  loss().names.push_back({NameKind::created, path, "", folder_of(path), -1});
}

void note_remove(const char* path) {
  if (!on()) return;
  loss().names.push_back({NameKind::removed, path, "", folder_of(path), keep_file(path)});
}

void note_rename(const char* from, const char* to) {
  if (!on()) return;
  // A rename across folders is lasting only with both flushed; the
  // folder of the new name decides here, as for every rename this layer
  // makes (beside the file it replaces).
  loss().names.push_back({NameKind::renamed, from, to, folder_of(to), keep_file(to)});
}

void note_dir_sync(const char* path) {
  if (!on()) return;
  const std::string dir = folder_of(path);
  std::vector<NameNote>& names = loss().names;
  std::vector<NameNote> left;
  for (NameNote& n : names) {
    if (n.dir == dir) {
      if (n.kept >= 0) ::close(n.kept);
    } else {
      left.push_back(n);
    }
  }
  names.swap(left);
}

bool disk_full() {
  LossState& s = loss();
  if (!s.full_decided) {
    s.full_decided = true;
    if (const char* v = std::getenv(kDiskFullVar)) {
      s.full_countdown = std::atol(v);
      ::unsetenv(kDiskFullVar);
    }
  }
  if (s.full_countdown <= 0) return false;
  if (s.full_countdown > 1) {
    --s.full_countdown;
    return false;
  }
  return true;  // stays full
}

void power_loss() {
  if (!on()) return;
  LossState& s = loss();
  unsigned state = s.seed * 2654435761u + 1;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (auto& [key, p] : s.files) {
    if (p.fd < 0) continue;
    // The writes the disk kept: none, or a prefix of them.
    size_t kept = s.keep_prefix ? next() % (p.undo.size() + 1) : 0;
    for (size_t k = p.undo.size(); k > kept; --k) {
      const Undo& u = p.undo[k - 1];
      if (!u.bytes.empty() && ::pwrite(p.fd, u.bytes.data(), u.bytes.size(), static_cast<off_t>(u.offset)) < 0) {
        // the playback goes on with the rest
      }
    }
    int64_t length = kept < p.undo.size() ? p.undo[kept].length_before : -1;
    if (kept == 0) length = p.durable_length;
    if (length >= 0 && ::ftruncate(p.fd, static_cast<off_t>(length)) != 0) {
      // a file that cannot be cut keeps its length
    }
  }
  for (size_t k = s.names.size(); k > 0; --k) {
    const NameNote& n = s.names[k - 1];
    switch (n.kind) {
      case NameKind::created:
        ::unlink(n.path.c_str());
        break;
      case NameKind::removed:
        restore_from(n.kept, n.path);
        break;
      case NameKind::renamed:
        if (::rename(n.to.c_str(), n.path.c_str()) == 0) restore_from(n.kept, n.to);
        break;
    }
  }
}

}  // namespace detail

namespace {

// A run that ends without reaching its crash meets the power cut after
// its end: what it left unflushed is lost as well.  Registered before
// main, so that it runs after every closing registered at exit.
void cut_at_exit() { detail::power_loss(); }
[[maybe_unused]] const bool g_cut_registered = std::getenv(kPowerLossVar) && std::atexit(cut_at_exit) == 0;

}  // namespace

void pause_point(const char* name) {
  static bool done = false;
  const char* v = std::getenv(kPauseVar);
  if (done || !v) return;
  const char* colon = std::strchr(v, ':');
  if (!colon || std::strncmp(v, name, static_cast<size_t>(colon - v)) != 0 ||
      std::strlen(name) != static_cast<size_t>(colon - v))
    return;
  done = true;
  const std::string base = colon + 1;
  int here = ::open((base + ".here").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (here >= 0) ::close(here);
  int go;
  do go = ::open((base + ".go").c_str(), O_RDONLY | O_CLOEXEC);
  while (go < 0 && errno == EINTR);
  if (go < 0) return;
  char byte;
  while (::read(go, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(go);
}

bool file_identity(int fd, FileId* id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id->dev = static_cast<uint64_t>(st.st_dev);
  id->ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool path_identity(const char* path, FileId* id) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  id->dev = static_cast<uint64_t>(st.st_dev);
  id->ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace plat
