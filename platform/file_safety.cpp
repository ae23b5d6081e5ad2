// file_safety.cpp - regular files only, advisory locks, exclusive creation
// and durable replacement, on POSIX.
//
// Locks are flock(2) locks: they belong to the open file, so two openings
// of one file conflict even inside one process, and a lock ends with the
// last descriptor of its opening.  Closing some other descriptor of the
// same file (as happens with fcntl locks) never drops them.
//
// A file view's bytes beyond the file's end are not backed: when another
// program cuts a file short while it is mapped, touching the lost part
// raises SIGBUS.  Transfers through a view therefore run under a guard that
// turns that signal into a failed transfer.  Asking the system for the
// length before each transfer would cost a system call each (the very
// thing the view saves; rebin -r took 1.8 times as long) and would still
// leave the moment between the question and the copy open.
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace plat {

namespace {

SafetyFaults g_safety;
constexpr int kMaxLinkHops = 40;  // as the system's own limit on links followed in one path

// Counts a call of one kind down; true when this call must fail (sticky
// as for the other faults).
bool safety_fault(int& countdown) {
  if (countdown <= 0) return false;
  if (--countdown == 0) {
    if (faults().sticky) countdown = 1;
    return true;
  }
  return false;
}

int fail(int e, FileFault kind, FileFault* why) {
  detail::note_error(e);
  if (why) *why = kind;
  return -1;
}

// The fault of a failed open or stat of an existing file.
FileFault fault_of(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return FileFault::missing;
    case EISDIR:
      return FileFault::directory;
    case ENXIO:  // a FIFO without a reader, a device without its unit
      return FileFault::not_regular;
    default:
      return FileFault::other;
  }
}

int open_flags(Access access) {
  return access == Access::read ? O_RDONLY : access == Access::write ? O_WRONLY : O_RDWR;
}

int open_retry(const char* path, int flags, unsigned mode) {
  int fd;
  do fd = ::open(path, flags, static_cast<mode_t>(mode));
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Checks that an open descriptor is a regular file and makes its transfers
// blocking again; closes it otherwise.
int keep_if_regular(int fd, FileFault* why) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(e, FileFault::other, why);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? fail(EISDIR, FileFault::directory, why)
                               : fail(EINVAL, FileFault::not_regular, why);
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (why) *why = FileFault::none;
  return fd;
}

// The directory part of a path, with its last "/"; empty for a bare name.
std::string dir_part(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ---- The guard of view transfers ---------------------------------------------

sigjmp_buf* volatile g_view_guard = nullptr;  // set only while a view transfer copies
struct sigaction g_previous_bus;
bool g_guard_installed = false;

extern "C" void on_view_fault(int, siginfo_t*, void*) {
  if (sigjmp_buf* jb = g_view_guard) {
    g_view_guard = nullptr;
    siglongjmp(*jb, 1);
  }
  // Not a transfer of ours: the fault is handled as before the guard (the
  // faulting access runs again under that disposition).
  ::sigaction(SIGBUS, &g_previous_bus, nullptr);
}

}  // namespace

SafetyFaults& safety_faults() { return g_safety; }

namespace detail {

void reset_safety_faults() { g_safety = SafetyFaults{}; }

void guard_views() {
  if (g_guard_installed) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_view_fault;
  // SA_NODEFER: SIGBUS stays unblocked when the handler jumps out of it.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGBUS, &sa, &g_previous_bus) == 0) g_guard_installed = true;
}

bool guarded_copy(void* dst, const void* src, size_t n) {
  sigjmp_buf jb;
  if (sigsetjmp(jb, 0) != 0) return false;  // the file was cut short under the copy
  g_view_guard = &jb;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dst, src, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_view_guard = nullptr;
  return true;
}

bool guarded_gather(void* dst, const void* src, size_t piece, size_t stride, size_t count) {
  sigjmp_buf jb;
  if (sigsetjmp(jb, 0) != 0) return false;  // the file was cut short under the copy
  g_view_guard = &jb;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  auto* out = static_cast<unsigned char*>(dst);
  const auto* in = static_cast<const unsigned char*>(src);
  for (size_t k = 0; k < count; ++k) std::memcpy(out + k * piece, in + k * stride, piece);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_view_guard = nullptr;
  return true;
}

}  // namespace detail

int file_open_regular(const char* path, Access access, FileFault* why) {
  // Looked at before it is opened: opening a FIFO would wait for a writer,
  // opening a device may act on it.
  struct stat st;
  if (::stat(path, &st) != 0) return fail(errno, fault_of(errno), why);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR, FileFault::directory, why);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, FileFault::not_regular, why);
  // Opened without waiting, in case something else has taken its place.
  int fd = open_retry(path, open_flags(access) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return fail(errno, fault_of(errno), why);
  return keep_if_regular(fd, why);
}

int file_create_new(const char* path, unsigned mode, FileFault* why) {
  int fd = open_retry(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    if (e == EEXIST) {
      struct stat st;
      bool dir = ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
      return fail(e, dir ? FileFault::directory : FileFault::exists, why);
    }
    return fail(e, e == ENOENT || e == ENOTDIR ? FileFault::missing : FileFault::other, why);
  }
  detail::note_created(path);
  // The bits asked for exactly, whatever the process's umask takes away.
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path);
    return fail(e, FileFault::other, why);
  }
  if (why) *why = FileFault::none;
  return fd;
}

int file_create_locked(const char* path, FileFault* why) {
  struct stat st;
  if (::stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR, FileFault::directory, why);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL, FileFault::not_regular, why);
  }
  int fd = open_retry(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return fail(errno, fault_of(errno), why);
  fd = keep_if_regular(fd, why);
  if (fd < 0) return -1;
  if (file_lock(fd, LockKind::exclusive) != 0) {
    ::close(fd);
    return fail(EWOULDBLOCK, FileFault::locked, why);
  }
  crash_point();
  detail::note_truncate(fd, 0);
  int r;
  do r = ::ftruncate(fd, 0);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    ::close(fd);
    return fail(e, FileFault::other, why);
  }
  return fd;
}

int file_lock(int fd, LockKind kind) {
  int op = (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int r;
  do r = ::flock(fd, op);
  while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  if (errno == EWOULDBLOCK) {
    detail::note_error(errno);
    return -1;
  }
  return 0;  // no locks on this file system: the file is used without
}

int file_sync(int fd) {
  crash_point();
  if (safety_fault(g_safety.sync_countdown)) {
    detail::note_error(EIO);
    return -1;
  }
  // The data and what is needed to read it back (the size) are all the
  // callers need; the times are left to the system, which spares a flush
  // of the file's metadata when only blocks inside it were written.
  int r;
  do r = ::fdatasync(fd);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    detail::note_error(errno);
    return -1;
  }
  detail::note_sync(fd);
  return 0;
}

bool entry_exists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}

std::string resolve_links(const char* path) {
  std::string cur = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n;
    for (;;) {
      n = ::readlink(cur.c_str(), buf.data(), buf.size());
      if (n < 0) return cur;  // gone meanwhile: the path as it stands
      if (static_cast<size_t>(n) < buf.size()) break;
      buf.resize(buf.size() * 2);  // the link grew since lstat
    }
    std::string target(buf.data(), static_cast<size_t>(n));
    cur = !target.empty() && target[0] == '/' ? target : dir_part(cur) + target;
  }
  detail::note_error(ELOOP);
  return std::string();
}

int copy_mode(const char* from, const char* to) {
  struct stat src;
  if (::stat(from, &src) != 0) {
    detail::note_error(errno);
    return -1;
  }
  int fd = open_retry(to, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) {
    detail::note_error(errno);
    return -1;
  }
  FileFault why;
  fd = keep_if_regular(fd, &why);
  if (fd < 0) return -1;
  struct stat dst;
  if (::fstat(fd, &dst) == 0 && (dst.st_uid != src.st_uid || dst.st_gid != src.st_gid)) {
    // Only a privileged process may give a file away; others keep it.
    if (::fchown(fd, src.st_uid, src.st_gid) != 0) {
      if (::fchown(fd, static_cast<uid_t>(-1), src.st_gid) != 0) {
        // The group could not be given either: the file stays ours.
      }
    }
  }
  int r = ::fchmod(fd, src.st_mode & 07777);
  int e = errno;
  ::close(fd);
  if (r != 0) {
    detail::note_error(e);
    return -1;
  }
  return 0;
}

int replace_file(const char* from, const char* to) {
  if (safety_fault(g_safety.replace_countdown)) {
    detail::note_error(EIO);
    return -1;
  }
  crash_point();
  detail::note_rename(from, to);
  if (::rename(from, to) != 0) {
    detail::note_error(errno);
    return -1;
  }
  // The directory entry itself reaches the disk.  A file system that
  // cannot flush a directory is used without: the rename stands.
  sync_dir_of(to);
  return 0;
}

int file_truncate(int fd, int64_t length) {
  crash_point();
  if (length < 0) {
    detail::note_error(EINVAL);
    return -1;
  }
  detail::note_truncate(fd, length);
  int r;
  do r = ::ftruncate(fd, static_cast<off_t>(length));
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    detail::note_error(errno);
    return -1;
  }
  return 0;
}

void sync_dir_of(const char* path) {
  crash_point();
  const std::string dir = dir_part(path);
  int dfd = open_retry(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0) return;
  int r;
  do r = ::fsync(dfd);
  while (r != 0 && errno == EINTR);
  ::close(dfd);
  if (r == 0) detail::note_dir_sync(path);
}

int file_create_beside(const char* path, std::string* name) {
  // ".NAME.XXXXXX", the name cut so that the whole stays within the usual
  // 255-byte limit of a name.
  constexpr size_t kNameKept = 200;
  const std::string whole = path;
  const std::string dir = dir_part(whole);
  std::string temp = dir + "." + whole.substr(dir.size()).substr(0, kNameKept) + ".XXXXXX";
  int fd;
  do fd = ::mkostemp(temp.data(), O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    detail::note_error(errno);
    return -1;
  }
  detail::note_created(temp.c_str());
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);  // as a file created under the name would have
  *name = temp;
  return fd;
}

int rename_new(const char* from, const char* to, FileFault* why) {
  crash_point();
  detail::note_rename(from, to);
  int r = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the exclusive rename: a second name, then the
    // first one removed.
    r = ::link(from, to);
    if (r == 0) ::unlink(from);
  }
  if (r != 0) {
    int e = errno;
    return fail(e, e == EEXIST ? FileFault::exists : FileFault::other, why);
  }
  if (why) *why = FileFault::none;
  sync_dir_of(to);
  return 0;
}

}  // namespace plat
