// platform.cpp - POSIX implementation of the operating-system door.
#include "platform.h"
#include "platform_detail.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {
int g_errno = 0;
Faults g_faults;

int fail(int e) {
  g_errno = e;
  return -1;
}

// Counts a call of one kind down; true when this call must fail.
bool fault_hits(int& countdown) {
  if (countdown <= 0) return false;
  if (--countdown == 0) {
    if (g_faults.sticky) countdown = 1;  // stays armed: every later call fails too
    return true;
  }
  return false;
}
}  // namespace

namespace {
int g_crash_countdown = 0;
bool g_crash_read = false;  // the environment variable has been looked at
}  // namespace

int last_error() { return g_errno; }
Faults& faults() { return g_faults; }


int& crash_countdown() {
  g_crash_read = true;  // set by a test: the environment no longer counts
  return g_crash_countdown;
}

void crash_point() {
  if (!g_crash_read) {
    g_crash_read = true;
    if (const char* v = std::getenv(kCrashVar)) {
      g_crash_countdown = std::atoi(v);
      ::unsetenv(kCrashVar);
    }
  }
  if (g_crash_countdown > 0 && --g_crash_countdown == 0) {
    detail::power_loss();  // with the power cut on, what it would lose goes first
    ::_exit(kCrashStatus);
  }
}

void reset_faults() {
  g_faults = Faults{};
  g_crash_countdown = 0;
  detail::reset_safety_faults();
}
void detail::note_error(int e) { g_errno = e; }

// ---- Raw files -------------------------------------------------------------

int file_open(const char* path, Access access) {
  int flags = access == Access::read ? O_RDONLY : access == Access::write ? O_WRONLY : O_RDWR;
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(EISDIR);
  }
  return fd;
}

int file_create(const char* path) {
  if (is_directory(path)) return fail(EISDIR);
  const bool existed = entry_exists(path);
  int fd;
  do fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0 && !existed) detail::note_created(path);
  return fd < 0 ? fail(errno) : fd;
}

int file_close(int fd) { return ::close(fd) == 0 ? 0 : fail(errno); }

int64_t file_seek(int fd, int64_t offset, int whence) {
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
  return r < 0 ? fail(errno) : static_cast<int64_t>(r);
}

namespace {
// Moves n bytes with one system call at a time until all have moved, the
// file ends (a read of 0) or a call fails; EINTR is retried.  `op` moves
// from byte `done` on and gives what the call gave.  Bytes moved, or -1
// when the first call failed.
template <class Op>
int64_t transfer(size_t n, Op op) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = op(done);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return fail(errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}
}  // namespace

int64_t file_read(int fd, void* buf, size_t n) {
  if (fault_hits(g_faults.read_countdown)) return fail(EIO);
  char* p = static_cast<char*>(buf);
  return transfer(n, [&](size_t done) { return ::read(fd, p + done, n - done); });
}

int64_t file_write(int fd, const void* buf, size_t n) {
  crash_point();
  if (fault_hits(g_faults.write_countdown) || detail::disk_full()) return fail(ENOSPC);
  detail::note_write(fd, -1, n);
  const char* p = static_cast<const char*>(buf);
  return transfer(n, [&](size_t done) { return ::write(fd, p + done, n - done); });
}

int64_t file_pread(int fd, void* buf, size_t n, int64_t offset) {
  if (fault_hits(g_faults.read_countdown)) return fail(EIO);
  if (offset < 0) return fail(EINVAL);
  char* p = static_cast<char*>(buf);
  return transfer(n, [&](size_t done) {
    return ::pread(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

int64_t file_pwrite(int fd, const void* buf, size_t n, int64_t offset) {
  crash_point();
  if (fault_hits(g_faults.write_countdown) || detail::disk_full()) return fail(ENOSPC);
  if (offset < 0) return fail(EINVAL);
  detail::note_write(fd, offset, n);
  const char* p = static_cast<const char*>(buf);
  return transfer(n, [&](size_t done) {
    return ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

int64_t file_length(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  return static_cast<int64_t>(st.st_size);
}

// ---- File views ------------------------------------------------------------

bool view_open(FileView* view, int fd, size_t size, bool writable) {
  view_close(view);
  detail::guard_views();
  int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  void* p = ::mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    g_errno = errno;
    return false;
  }
  view->base = static_cast<uint8_t*>(p);
  view->fd = fd;
  view->size = size;
  view->writable = writable;
  return true;
}

void view_close(FileView* view) {
  if (view->base) ::munmap(view->base, view->size);
  *view = FileView{};
}

int64_t view_read(const FileView& view, void* buf, size_t n, int64_t offset) {
  if (fault_hits(g_faults.read_countdown)) return fail(EIO);
  if (!view.base || offset < 0 || static_cast<uint64_t>(offset) + n > view.size) return fail(EINVAL);
  if (!detail::guarded_copy(buf, view.base + offset, n)) return fail(EIO);  // the file was cut short
  return static_cast<int64_t>(n);
}

int64_t view_gather(const FileView& view, void* buf, size_t piece, size_t stride, size_t count, int64_t offset) {
  if (fault_hits(g_faults.read_countdown)) return fail(EIO);
  if (count == 0) return 0;
  if (!view.base || offset < 0 || piece > stride) return fail(EINVAL);
  uint64_t end = static_cast<uint64_t>(offset) + (count - 1) * static_cast<uint64_t>(stride) + piece;
  if (end > view.size) return fail(EINVAL);
  if (!detail::guarded_gather(buf, view.base + offset, piece, stride, count)) return fail(EIO);  // cut short
  return static_cast<int64_t>(piece * count);
}

void view_prefetch(const FileView& view, int64_t offset, size_t n) {
  if (!view.base || offset < 0 || static_cast<uint64_t>(offset) + n > view.size) return;
  constexpr size_t kLine = 64;  // a cache line
  for (size_t k = 0; k < n; k += kLine) __builtin_prefetch(view.base + offset + k);
}

int64_t view_write(FileView& view, const void* buf, size_t n, int64_t offset) {
  crash_point();
  if (fault_hits(g_faults.write_countdown) || detail::disk_full()) return fail(ENOSPC);
  if (!view.base || !view.writable) return fail(EBADF);
  if (offset < 0 || static_cast<uint64_t>(offset) + n > view.size) return fail(EINVAL);
  detail::note_write(view.fd, offset, n);
  if (!detail::guarded_copy(view.base + offset, buf, n)) return fail(EIO);  // the file was cut short
  return static_cast<int64_t>(n);
}

// ---- File status -----------------------------------------------------------

bool path_exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

bool is_directory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool is_read_only(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0 || ::access(path, W_OK) != 0;
}

bool file_look(const char* path, uint32_t* stamp, bool* read_only) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  *stamp = static_cast<uint32_t>(st.st_mtime);
  // The owner's write bit decides for the owner; anyone else asks.
  *read_only = (st.st_mode & S_IWUSR) == 0 || (st.st_uid != ::geteuid() && ::access(path, W_OK) != 0);
  return true;
}

bool file_mtime(const char* path, uint32_t* stamp) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  *stamp = static_cast<uint32_t>(st.st_mtime);
  return true;
}

bool file_mtime_ns(const char* path, int64_t* ns) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  *ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool set_file_mtime(const char* path, uint32_t stamp) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(stamp);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path, times, 0) == 0 || fail(errno) == 0;
}

int remove_file(const char* path) {
  crash_point();
  detail::note_remove(path);
  return ::unlink(path) == 0 ? 0 : fail(errno);
}

int rename_file(const char* from, const char* to) {
  crash_point();
  detail::note_rename(from, to);
  return ::rename(from, to) == 0 ? 0 : fail(errno);
}

std::string current_dir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

const char* get_env(const char* name) { return std::getenv(name); }

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

int process_id() { return static_cast<int>(::getpid()); }

std::string local_time_iso(uint32_t stamp) {
  time_t t = static_cast<time_t>(stamp);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return "?";
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600,
                off / 60 % 60);
  return buf;
}

bool parse_iso_time(std::string_view text, uint32_t* stamp) {
  size_t at = 0;
  auto digits = [&](int count, int* out) {
    int v = 0;
    for (int i = 0; i < count; ++i, ++at) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
      v = v * 10 + (text[at] - '0');
    }
    *out = v;
    return true;
  };
  auto take = [&](char c) { return at < text.size() && text[at] == c ? (++at, true) : false; };
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!digits(4, &year) || !take('-') || !digits(2, &month) || !take('-') || !digits(2, &day)) return false;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    ++at;
    if (!digits(2, &hour) || !take(':') || !digits(2, &minute)) return false;
    if (take(':') && !digits(2, &second)) return false;
  }
  bool zoned = false;
  long offset = 0;
  if (take('Z')) {
    zoned = true;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const bool minus = text[at++] == '-';
    int oh, om = 0;
    if (!digits(2, &oh)) return false;
    if (take(':')) {
      if (!digits(2, &om)) return false;
    } else if (at < text.size() && !digits(2, &om)) {
      return false;
    }
    if (oh > 23 || om > 59) return false;
    zoned = true;
    offset = (oh * 60L + om) * 60L * (minus ? -1 : 1);
  }
  if (at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return false;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  long long t;
  if (zoned) {
    t = static_cast<long long>(::timegm(&tm)) - offset;
  } else {
    time_t local = ::mktime(&tm);
    if (local == static_cast<time_t>(-1)) return false;
    t = local;
  }
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return false;  // no such day (30 February)
  if (t < 0 || t > 0xFFFFFFFFLL) return false;
  *stamp = static_cast<uint32_t>(t);
  return true;
}

// ---- InStream --------------------------------------------------------------

InStream::~InStream() { close(); }

bool InStream::open(const char* path, Mode mode, size_t bufsize) {
  close();
  int fd = file_open(path, Access::read);
  if (fd < 0) return false;
  buf_ = new char[bufsize];
  fd_ = fd;
  own_ = true;
  mode_ = mode;
  cap_ = bufsize;
  pos_ = len_ = 0;
  base_ = 0;
  eof_ = error_ = ctrl_z_early_ = false;
  return true;
}

bool InStream::attach_stdin(Mode mode, size_t bufsize) {
  close();
  buf_ = new char[bufsize];
  fd_ = 0;
  own_ = false;
  mode_ = mode;
  cap_ = bufsize;
  pos_ = len_ = 0;
  base_ = 0;
  eof_ = error_ = ctrl_z_early_ = false;
  return true;
}

void InStream::close() {
  if (fd_ >= 0 && own_) ::close(fd_);
  fd_ = -1;
  delete[] buf_;
  buf_ = nullptr;
  cap_ = pos_ = len_ = 0;
}

// Refills the buffer once the bytes in it are used up; false at the end.
// One read: at a terminal it returns each typed line as it comes, and the
// end-of-file key at the start of a line (a read of nothing) ends the
// stream at once.  Reading on until the buffer is full would make a person
// press it twice.
bool InStream::fill() {
  if (eof_ || fd_ < 0) return false;
  base_ += static_cast<int64_t>(len_);
  pos_ = len_ = 0;
  int64_t r = -1;
  if (!fault_hits(g_faults.read_countdown)) {
    do r = ::read(fd_, buf_, cap_);
    while (r < 0 && errno == EINTR);
  }
  if (r <= 0) {
    eof_ = true;
    if (r < 0) error_ = true;  // ends the stream too, but is no end of the file
    return false;
  }
  len_ = static_cast<size_t>(r);
  return true;
}

int InStream::get_byte() {
  if (error_ || (pos_ == len_ && !fill())) return -1;
  unsigned char c = static_cast<unsigned char>(buf_[pos_]);
  if (mode_ == Mode::text) {
    if (c == 0x1A) {  // Ctrl+Z ends a text file: the position stays on it
      if (!eof_) note_ctrl_z();
      eof_ = true;
      return -1;
    }
    if (c == '\r') {
      ++pos_;
      if (pos_ == len_ && !fill()) return '\r';
      if (buf_[pos_] == '\n') {
        ++pos_;
        return '\n';
      }
      return '\r';
    }
  }
  ++pos_;
  return c;
}

size_t InStream::read_line(char* buf, size_t size) {
  if (size == 0 || error_) {
    if (size > 0) buf[0] = '\0';
    return 0;
  }
  size_t n = 0;
  const size_t max = size - 1;
  if (mode_ == Mode::bytes) {
    while (n < max) {
      if (pos_ == len_ && !fill()) break;
      size_t avail = len_ - pos_;
      size_t want = max - n < avail ? max - n : avail;
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', want);
      size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : want;
      std::memcpy(buf + n, start, take);
      n += take;
      pos_ += take;
      if (nl) break;
    }
  } else {
    while (n < max) {
      if (pos_ == len_ && !fill()) break;
      // Plain bytes up to a line feed go across in one run; a CR or a
      // 0x1A takes the translating path of get_byte.
      size_t avail = len_ - pos_;
      size_t want = max - n < avail ? max - n : avail;
      const char* start = buf_ + pos_;
      size_t take = want;
      bool line_end = false;
      if (const void* nl = std::memchr(start, '\n', want)) {
        take = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
        line_end = true;
      }
      for (char special : {'\r', '\x1A'}) {
        if (const void* at = std::memchr(start, special, take)) {
          take = static_cast<size_t>(static_cast<const char*>(at) - start);
          line_end = false;
        }
      }
      std::memcpy(buf + n, start, take);
      n += take;
      pos_ += take;
      if (line_end) break;
      if (take == want) continue;
      int c = get_byte();
      if (c < 0) break;
      buf[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
  }
  buf[n] = '\0';
  return n;
}

// Whether any byte follows the 0x1A at pos_: in the buffer, or in the file
// (one byte is read to see; the stream ends here anyway).
void InStream::note_ctrl_z() {
  if (pos_ + 1 < len_) {
    ctrl_z_early_ = true;
    return;
  }
  // A file of our own is looked at by position, so that the stream's
  // offsets stay true for a later seek; standard input by a plain read.
  char next;
  if (own_) ctrl_z_early_ = file_pread(fd_, &next, 1, base_ + static_cast<int64_t>(len_)) == 1;
  else ctrl_z_early_ = file_read(fd_, &next, 1) == 1;
}

bool InStream::seek(int64_t offset) {
  if (fd_ < 0 || error_) return false;  // a failed stream is not looked at again
  if (offset < 0 || fault_hits(g_faults.seek_countdown)) {
    error_ = eof_ = true;
    return false;
  }
  if (offset >= base_ && offset <= base_ + static_cast<int64_t>(len_)) {
    pos_ = static_cast<size_t>(offset - base_);
    eof_ = false;
    return true;
  }
  if (file_seek(fd_, offset, 0) != offset) {
    error_ = eof_ = true;
    return false;
  }
  base_ = offset;
  pos_ = len_ = 0;
  eof_ = false;
  return true;
}

bool InStream::is_regular() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

// ---- OutStream -------------------------------------------------------------

namespace {

// New files of replacing streams, for a fatal signal to remove.  A slot's
// path is complete before `used` is set, and the handler reads only slots
// in use; unlink is safe to call from a signal handler.
constexpr int kCleanupSlots = 16;
constexpr size_t kCleanupPath = 4096;
struct CleanupSlot {
  volatile sig_atomic_t used;
  char path[kCleanupPath];
};
CleanupSlot g_cleanup[kCleanupSlots];
bool g_cleanup_installed = false;

extern "C" void on_fatal_signal(int sig) {
  for (CleanupSlot& slot : g_cleanup)
    if (slot.used) ::unlink(slot.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered once the handler returns: the end the signal meant
}

// Signals that end the process by default get the cleanup handler; one
// the process was told to ignore stays ignored.
void install_cleanup() {
  if (g_cleanup_installed) return;
  g_cleanup_installed = true;
  for (int sig : {SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

int hold_for_cleanup(const std::string& path) {
  if (path.size() >= kCleanupPath) return -1;
  install_cleanup();
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_cleanup[i].used) continue;
    std::memcpy(g_cleanup[i].path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_cleanup[i].used = 1;
    return i;
  }
  return -1;
}

void release_cleanup(int slot) {
  if (slot >= 0) g_cleanup[slot].used = 0;
}

int open_write(const char* path, int flags) {
  int fd;
  do fd = ::open(path, O_WRONLY | O_CLOEXEC | flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) g_errno = errno;
  return fd;
}

}  // namespace

OutStream::~OutStream() {
  if (replacing_) discard();
  else close();
}

void OutStream::take(int fd, size_t bufsize) {
  fd_ = fd;
  own_ = true;
  cap_ = bufsize;
  buf_ = bufsize ? new char[bufsize] : nullptr;
  len_ = 0;
  failed_ = false;
}

bool OutStream::open(const char* path, How how, size_t bufsize) {
  close();
  if (how == How::replace) return open_replacing(path, bufsize);
  int fd;
  if (how == How::truncate) {
    fd = file_create(path);
  } else {
    if (is_directory(path)) return false;
    fd = open_write(path, O_CREAT | O_APPEND);
  }
  if (fd < 0) return false;
  take(fd, bufsize);
  return true;
}

bool OutStream::open_replacing(const char* path, size_t bufsize) {
  if (!*path || is_directory(path)) {
    g_errno = *path ? EISDIR : ENOENT;
    return false;
  }
  std::string target = path;
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path, nullptr)) {  // where the link leads
      target = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {  // a device or a FIFO: nothing to replace
    int fd = open_write(target.c_str(), O_TRUNC);
    if (fd < 0) return false;
    take(fd, bufsize);
    return true;
  }
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    g_errno = errno;
    return false;
  }

  // The new file: ".NAME.XXXXXX" in the destination's folder, the name cut
  // so that the whole stays within the usual 255-byte limit of a name.
  constexpr size_t kNameKept = 200;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = folder + "." + name.substr(0, kNameKept) + ".XXXXXX";
  int fd;
  do fd = ::mkostemp(temp.data(), O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) detail::note_created(temp.c_str());
  if (fd < 0) {
    g_errno = errno;
    if (!exists || (errno != EACCES && errno != EPERM)) return false;
    fd = open_write(target.c_str(), O_TRUNC);  // a folder closed to new files: in place
    if (fd < 0) return false;
    take(fd, bufsize);
    return true;
  }
  if (exists) {
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
      (void)::fchown(fd, st.st_uid, st.st_gid);  // only where the process may
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);  // as a file created under the name would have
  }
  take(fd, bufsize);
  replacing_ = true;
  flush_first_ = exists;
  temp_ = temp;
  target_ = target;
  cleanup_slot_ = hold_for_cleanup(temp_);
  return true;
}

void OutStream::attach_stdout(size_t bufsize) {
  close();
  fd_ = 1;
  own_ = false;
  cap_ = bufsize;
  buf_ = bufsize ? new char[bufsize] : nullptr;
  len_ = 0;
  failed_ = false;
}

void OutStream::attach_stderr() {
  close();
  fd_ = 2;
  own_ = false;
  cap_ = 0;
  len_ = 0;
  failed_ = false;
}

bool OutStream::flush() {
  if (fd_ < 0) return false;
  if (len_ > 0) {
    if (file_write(fd_, buf_, len_) != static_cast<int64_t>(len_)) failed_ = true;
    len_ = 0;
  }
  return !failed_;
}

void OutStream::write(const char* p, size_t n) {
  if (fd_ < 0) return;
  if (len_ + n > cap_) {
    flush();
    if (n >= cap_) {
      if (file_write(fd_, p, n) != static_cast<int64_t>(n)) failed_ = true;
      return;
    }
  }
  std::memcpy(buf_ + len_, p, n);
  len_ += n;
}

void OutStream::put(const char* s) { write(s, std::strlen(s)); }

// The new file of a replacing stream either takes the destination's name
// or is removed.
void OutStream::end_replacing(bool keep) {
  if (keep) crash_point();
  if (keep) detail::note_rename(temp_.c_str(), target_.c_str());
  if (keep && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    g_errno = errno;
    failed_ = true;
    keep = false;
  }
  if (!keep) {
    crash_point();
    detail::note_remove(temp_.c_str());
    ::unlink(temp_.c_str());
  }
  release_cleanup(cleanup_slot_);
  cleanup_slot_ = -1;
  replacing_ = false;
  temp_.clear();
  target_.clear();
}

bool OutStream::close() {
  if (fd_ < 0) return true;
  flush();
  // A new file that takes an existing file's name reaches the disk first,
  // so no crash can put the old contents' name on a file not yet written.
  if (replacing_ && !failed_ && flush_first_) crash_point();
  if (replacing_ && !failed_ && flush_first_ && ::fsync(fd_) != 0) failed_ = true;
  if (replacing_ && !failed_ && flush_first_) detail::note_sync(fd_);
  if (own_ && ::close(fd_) != 0) failed_ = true;
  if (replacing_) end_replacing(!failed_);
  fd_ = -1;
  delete[] buf_;
  buf_ = nullptr;
  cap_ = len_ = 0;
  return !failed_;
}

void OutStream::discard() {
  if (fd_ < 0) return;
  len_ = 0;
  if (own_) ::close(fd_);
  if (replacing_) end_replacing(false);
  fd_ = -1;
  delete[] buf_;
  buf_ = nullptr;
  cap_ = 0;
}

// ---- Break signal ----------------------------------------------------------

namespace {
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_break_flags = 0;  // 1: record breaks

extern "C" void on_break(int) {
  if (g_break_flags) g_break = 1;
}
}  // namespace

bool install_break(BreakMode mode) {
  if (g_faults.fail_break_install) return false;
  g_break_flags = mode == BreakMode::flag ? 1 : 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_break;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGINT, &sa, nullptr) != 0) {
    g_errno = errno;
    return false;
  }
  return true;
}

bool break_seen() { return g_break != 0; }
void clear_break() { g_break = 0; }

}  // namespace plat
