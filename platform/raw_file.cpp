// raw_file.cpp - files by descriptor: open, read, write, seek, and views of a file
// mapped into memory.
#include "platform.h"
#include "platform_detail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

// ---- Raw files -------------------------------------------------------------

int file_open(const char* path, Access access) {
  int flags = access == Access::read ? O_RDONLY : access == Access::write ? O_WRONLY : O_RDWR;
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return detail::fail(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return detail::fail(EISDIR);
  }
  return fd;
}

int file_create(const char* path) {
  if (is_directory(path)) return detail::fail(EISDIR);
  const bool existed = entry_exists(path);
  int fd;
  do fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0 && !existed) detail::note_created(path);
  return fd < 0 ? detail::fail(errno) : fd;
}

int file_close(int fd) { return ::close(fd) == 0 ? 0 : detail::fail(errno); }

int64_t file_seek(int fd, int64_t offset, int whence) {
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
  return r < 0 ? detail::fail(errno) : static_cast<int64_t>(r);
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
      return detail::fail(errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}
}  // namespace

int64_t file_read(int fd, void* buf, size_t n) {
  if (detail::fault_hits(faults().read_countdown)) return detail::fail(EIO);
  char* p = static_cast<char*>(buf);
  return transfer(n, [&](size_t done) { return ::read(fd, p + done, n - done); });
}

int64_t file_write(int fd, const void* buf, size_t n) {
  crash_point();
  if (detail::fault_hits(faults().write_countdown) || detail::disk_full()) return detail::fail(ENOSPC);
  detail::note_write(fd, -1, n);
  const char* p = static_cast<const char*>(buf);
  return transfer(n, [&](size_t done) { return ::write(fd, p + done, n - done); });
}

int64_t file_pread(int fd, void* buf, size_t n, int64_t offset) {
  if (detail::fault_hits(faults().read_countdown)) return detail::fail(EIO);
  if (offset < 0) return detail::fail(EINVAL);
  char* p = static_cast<char*>(buf);
  return transfer(n, [&](size_t done) {
    return ::pread(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

int64_t file_pwrite(int fd, const void* buf, size_t n, int64_t offset) {
  crash_point();
  if (detail::fault_hits(faults().write_countdown) || detail::disk_full()) return detail::fail(ENOSPC);
  if (offset < 0) return detail::fail(EINVAL);
  detail::note_write(fd, offset, n);
  const char* p = static_cast<const char*>(buf);
  return transfer(n, [&](size_t done) {
    return ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

int64_t file_length(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return detail::fail(errno);
  return static_cast<int64_t>(st.st_size);
}

// ---- Large work memory -----------------------------------------------------

void* region_alloc(size_t size) {
  if (size == 0) return nullptr;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  ::madvise(p, size, MADV_HUGEPAGE);  // only advice: small pages serve as well
#endif
  return p;
}

void region_free(void* p, size_t size) {
  if (p) ::munmap(p, size);
}

// ---- File views ------------------------------------------------------------

bool view_open(FileView* view, int fd, size_t size, bool writable) {
  view_close(view);
  detail::guard_views();
  int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  void* p = ::mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    detail::note_error(errno);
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

namespace {
// Counts the pages a transfer over [offset, offset + span) of the view
// touches that no transfer since the last letting go touched; once they
// come to kViewResident bytes, those pages leave the resident set.  For a
// shared mapping of a file that loses nothing: its pages, changed ones
// too, are the file's pages in the system's cache, and a later transfer
// maps them again.
void view_spans(const FileView& view, int64_t offset, size_t span) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (span == 0) return;
  const size_t first = static_cast<size_t>(offset) / page;
  const size_t end = (static_cast<size_t>(offset) + span + page - 1) / page;  // past the last page
  std::vector<uint64_t>& bits = view.touched;
  if (bits.size() * 64 < end) {
    // Grows by half at least.  A transfer never fails for want of memory
    // here: a page beyond the bits it could get counts as new each time.
    try {
      bits.resize((end + 63) / 64 + bits.size() / 2);
    } catch (const std::bad_alloc&) {
    }
  }
  for (size_t p = first; p < end; ++p) {
    if (p / 64 >= bits.size()) {
      view.resident += page;
      continue;
    }
    uint64_t& word = bits[p / 64];
    const uint64_t bit = uint64_t{1} << (p % 64);
    if (word & bit) continue;
    word |= bit;
    view.resident += page;
  }
  if (end > view.reach) view.reach = end;
  if (view.resident < kViewResident) return;
  size_t len = view.reach * page;
  if (len > view.size) len = view.size;
  ::madvise(view.base, len, MADV_DONTNEED);
  std::fill(bits.begin(), bits.end(), 0);
  view.resident = 0;
  view.reach = 0;
}
}  // namespace

int64_t view_read(const FileView& view, void* buf, size_t n, int64_t offset) {
  if (detail::fault_hits(faults().read_countdown)) return detail::fail(EIO);
  if (!view.base || offset < 0 || static_cast<uint64_t>(offset) + n > view.size) return detail::fail(EINVAL);
  if (!detail::guarded_copy(buf, view.base + offset, n)) return detail::fail(EIO);  // the file was cut short
  view_spans(view, offset, n);
  return static_cast<int64_t>(n);
}

int64_t view_gather(const FileView& view, void* buf, size_t piece, size_t stride, size_t count, int64_t offset) {
  if (detail::fault_hits(faults().read_countdown)) return detail::fail(EIO);
  if (count == 0) return 0;
  if (!view.base || offset < 0 || piece > stride) return detail::fail(EINVAL);
  uint64_t end = static_cast<uint64_t>(offset) + (count - 1) * static_cast<uint64_t>(stride) + piece;
  if (end > view.size) return detail::fail(EINVAL);
  if (!detail::guarded_gather(buf, view.base + offset, piece, stride, count)) return detail::fail(EIO);  // cut short
  view_spans(view, offset, static_cast<size_t>(end - static_cast<uint64_t>(offset)));
  return static_cast<int64_t>(piece * count);
}

void view_prefetch(const FileView& view, int64_t offset, size_t n) {
  if (!view.base || offset < 0 || static_cast<uint64_t>(offset) + n > view.size) return;
  constexpr size_t kLine = 64;  // a cache line
  for (size_t k = 0; k < n; k += kLine) __builtin_prefetch(view.base + offset + k);
}

int64_t view_write(FileView& view, const void* buf, size_t n, int64_t offset) {
  crash_point();
  if (detail::fault_hits(faults().write_countdown) || detail::disk_full()) return detail::fail(ENOSPC);
  if (!view.base || !view.writable) return detail::fail(EBADF);
  if (offset < 0 || static_cast<uint64_t>(offset) + n > view.size) return detail::fail(EINVAL);
  detail::note_write(view.fd, offset, n);
  if (!detail::guarded_copy(view.base + offset, buf, n)) return detail::fail(EIO);  // the file was cut short
  view_spans(view, offset, n);
  return static_cast<int64_t>(n);
}

}  // namespace plat
