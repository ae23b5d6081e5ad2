// file_status.cpp - what a path names: whether it exists, its kind, its time, renaming
// and removing, the current folder and local times.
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

// ---- File status -----------------------------------------------------------

bool path_exists(const char* path) {
  // stat follows links, so a link whose target is gone counts as absent.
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

// Only a regular first path can match, and the two match when device and inode agree, whatever
// their spellings.
bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool is_read_only(const char* path) {
  struct stat st;
  // A path that cannot be looked at is reported as writable, not read-only.
  if (::stat(path, &st) != 0) return false;
  // A cleared owner write bit makes the file read-only even for a caller who could still write it;
  // otherwise access asks with the real user and group.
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

// Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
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
  // Both the access time and the modification time get the stamp, with zero nanoseconds.
  return ::utimensat(AT_FDCWD, path, times, 0) == 0 || detail::fail(errno) == 0;
}

int remove_file(const char* path) {
  crash_point();
  // The note comes before the unlink because it opens the file by its path to keep it.
  detail::note_remove(path);
  return ::unlink(path) == 0 ? 0 : detail::fail(errno);
}

int rename_file(const char* from, const char* to) {
  crash_point();
  // The note is taken first so that it keeps the file at `to` that the rename would replace.
  detail::note_rename(from, to);
  return ::rename(from, to) == 0 ? 0 : detail::fail(errno);
}

std::string current_dir() {
  char buf[4096];
  // A folder whose path does not fit the buffer, or cannot be read, gives an empty string.
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

const char* get_env(const char* name) { return std::getenv(name); }

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

int process_id() { return static_cast<int>(::getpid()); }

std::string local_time_iso(uint32_t stamp) {
  time_t t = static_cast<time_t>(stamp);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return "?";
  // tm_gmtoff is seconds east of UTC: -19800 gives sign '-' and 05:30.
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  const long year = tm.tm_year + 1900L;
  // snprintf widths are minimums, so values that are too wide print in full rather than being cut.
  if (year < 0 || year > 9999 || off / 3600 > 99) {  // wider fields than the usual ones
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04ld-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", year, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600, off / 60 % 60);
    return buf;
  }
  // Digit by digit: a history lists thousands of stamps, and a formatted
  // print of one costs several times its conversion.
  std::string s = "0000-00-00T00:00:00+00:00";
  // Writes the last `width` digits of v from right to left: put(5, 7, 2) gives "07".
  auto put = [&s](size_t at, long v, int width) {
    for (int i = width; i-- > 0; v /= 10) s[at + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
  };
  put(0, year, 4);
  put(5, tm.tm_mon + 1, 2);
  put(8, tm.tm_mday, 2);
  put(11, tm.tm_hour, 2);
  put(14, tm.tm_min, 2);
  put(17, tm.tm_sec, 2);
  s[19] = sign;
  put(20, off / 3600, 2);
  put(23, off / 60 % 60, 2);
  return s;
}

// Takes a date, then optionally 'T' or a space with HH:MM[:SS], then optionally Z, ±HH, ±HHMM or
// ±HH:MM; a text with no zone is read as local time.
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
  // Allowing a second of 60 admits a leap second, which the conversion carries into the next
  // minute.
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
  // -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  long long t;
  if (zoned) {
    // timegm reads the fields as UTC, and subtracting the offset turns "+01:00" into 3600 s
    // earlier.
    t = static_cast<long long>(::timegm(&tm)) - offset;
  } else {
    time_t local = ::mktime(&tm);
    if (local == static_cast<time_t>(-1)) return false;
    t = local;
  }
  // Both conversions normalise the fields, so 31 April comes back as 1 May and is rejected here.
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return false;  // no such day (30 February)
  // Only stamps from 1970 up to the 32-bit limit fit.
  if (t < 0 || t > 0xFFFFFFFFLL) return false;
  *stamp = static_cast<uint32_t>(t);
  return true;
}

}  // namespace plat
