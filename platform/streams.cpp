// streams.cpp - buffered text and byte streams: InStream reads (the text rule
// applied), OutStream writes beside its target and renames into place.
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

// ---- InStream --------------------------------------------------------------

InStream::~InStream() { close(); }

bool InStream::open(const char* path, Mode mode, size_t bufsize) {
  close();
  int fd = file_open(path, Access::read);
  if (fd < 0) return false;
  start(fd, true, mode, bufsize);
  return true;
}

bool InStream::attach_stdin(Mode mode, size_t bufsize) {
  close();
  start(0, false, mode, bufsize);
  return true;
}

// Takes fd (closed by close() when own) with an empty buffer of bufsize
// bytes, at offset 0 and with no end or failure noted.
void InStream::start(int fd, bool own, Mode mode, size_t bufsize) {
  buf_ = new char[bufsize];
  fd_ = fd;
  own_ = own;
  mode_ = mode;
  cap_ = bufsize;
  pos_ = len_ = 0;
  base_ = 0;
  eof_ = error_ = ctrl_z_early_ = false;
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
  if (!detail::fault_hits(faults().read_countdown)) {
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
  if (offset < 0 || detail::fault_hits(faults().seek_countdown)) {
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
  if (fd < 0) detail::note_error(errno);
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
    detail::note_error(*path ? EISDIR : ENOENT);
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
    detail::note_error(errno);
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
    detail::note_error(errno);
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
    detail::note_error(errno);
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

}  // namespace plat
