// platform.h - the one door to the operating system.
//
// Every service the tools need from the system comes through here: files
// read and written as text or as bytes, raw descriptors for block files,
// file status, the environment, the break signal, the time.  Nothing above
// this layer includes an operating-system header or reads errno.
//
// Results follow one rule: -1 (or false / nullptr) for failure; the
// system's error stays behind in last_error() for diagnostics.  No call
// here prints anything.
//
// Text mode, as the tools were designed for it: reading turns CR LF into
// LF, leaves a lone CR alone and stops at a 0x1A byte; writing writes LF
// as LF.  Byte mode translates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

int last_error();  // errno of the last failed call

// ---- Raw files (block files, existence checks) -------------------------
// Descriptors are the system's.  A directory is not a file: opening one
// fails.  Every call retries on EINTR, so a break never fails a transfer.

enum class Access { read, write, read_write };

int file_open(const char* path, Access access);  // existing file
int file_create(const char* path);               // create or truncate, write only, mode 0666 & umask
int file_close(int fd);
int64_t file_seek(int fd, int64_t offset, int whence);  // whence 0 start, 1 current, 2 end; new offset or -1
int64_t file_read(int fd, void* buf, size_t n);        // bytes read (short only at end) or -1
int64_t file_write(int fd, const void* buf, size_t n); // bytes written or -1
int64_t file_length(int fd);                            // -1 on failure
// Transfers at an offset from the start, leaving the file position alone:
// one system call where a seek and a transfer would take two.
int64_t file_pread(int fd, void* buf, size_t n, int64_t offset);
int64_t file_pwrite(int fd, const void* buf, size_t n, int64_t offset);

// ---- File views ----------------------------------------------------------
// A shared mapping of an open file, made once with room for the file to
// grow into, through which bytes below the file's length move without a
// system call each.  Coherent with file_pread/file_pwrite on any
// descriptor of the file.  The caller keeps every transfer below the
// file's length as it knows it (bytes beyond the end are not backed); a
// transfer that meets bytes lost because another program cut the file
// short fails (-1), it does not fault.  Transfers honour the fault seam
// like file_pread/file_pwrite; a write through a view made without
// `writable` fails.  The pages a view's transfers touch would stay in the
// program's resident set until it closes the view, so reading or writing
// a big file through it would count the whole file against the program's
// memory: once the pages its transfers touched come to kViewResident
// bytes, the view lets them go (they stay in the system's file cache,
// written bytes included, and come back on the next transfer at the cost
// of a fault).
inline constexpr size_t kViewResident = size_t{16} << 20;
struct FileView {
  uint8_t* base = nullptr;
  int fd = -1;  // the descriptor it was made from
  size_t size = 0;
  bool writable = false;
  // Since the pages were last let go: the pages transfers touched (a bit
  // each), their bytes, and the end of the highest, in pages.
  mutable std::vector<uint64_t> touched;
  mutable size_t resident = 0;
  mutable size_t reach = 0;
};
bool view_open(FileView* view, int fd, size_t size, bool writable);  // false: no view
void view_close(FileView* view);
int64_t view_read(const FileView& view, void* buf, size_t n, int64_t offset);
int64_t view_write(FileView& view, const void* buf, size_t n, int64_t offset);
// Reads `count` pieces of `piece` bytes each, `stride` bytes apart, the
// first at `offset`, into buf back to back (count x piece bytes): the
// same bytes as that many view_read calls, under one check.  Bytes moved,
// or -1 as for view_read.
int64_t view_gather(const FileView& view, void* buf, size_t piece, size_t stride, size_t count, int64_t offset);
// Tells the processor that the view's bytes [offset, offset + n) will be
// read soon, so that a walk that knows where it goes next finds them at
// hand.  Only a hint: nothing is read or checked, nothing can fault.
void view_prefetch(const FileView& view, int64_t offset, size_t n);

// ---- Large work memory -----------------------------------------------------
// Room for a big piece of memory that is filled from the front, as a file
// built in memory is: pages are taken only as they are first touched, in
// large pages where the system offers them, so filling it costs few page
// faults.  nullptr when refused; the memory reads as zeros.
void* region_alloc(size_t size);
void region_free(void* p, size_t size);

// ---- File status -------------------------------------------------------
bool path_exists(const char* path);
bool is_directory(const char* path);
bool is_regular_file(const char* path);
// True when both paths name one regular file (the same device and inode),
// however each is spelt: an output about to be emptied that is also an
// input.  Missing files, devices and pipes never count (emptying them
// loses nothing).
bool same_file(const char* a, const char* b);
// Read-only: the owner's write bit is clear, or this process may not write
// it (the owner bit matters because tests run as root).
bool is_read_only(const char* path);
// One look at a file for a run that meets thousands: its st_mtime (as
// file_mtime) and whether is_read_only would call it read-only, from a
// single stat; the write test is asked of the system only for a file this
// process does not own.  False if missing.
bool file_look(const char* path, uint32_t* stamp, bool* read_only);
// st_mtime as an unsigned 32-bit count of seconds since 1970; false if missing.
bool file_mtime(const char* path, uint32_t* stamp);
// The modification time to the nanosecond (a file that must stay untouched).
bool file_mtime_ns(const char* path, int64_t* ns);
// Sets the access and modification times to `stamp`; false on failure.
bool set_file_mtime(const char* path, uint32_t stamp);
int remove_file(const char* path);                    // 0 or -1
int rename_file(const char* from, const char* to);    // 0 or -1
std::string current_dir();                            // empty if unknown
const char* get_env(const char* name);                // nullptr when not set
uint32_t now();                                       // time(), unsigned 32 bit
int process_id();                                     // getpid()
// A time stamp as the local date and time of the time-zone rules in force
// (TZ), ISO 8601 with the offset from UTC: "2024-06-11T14:03:05+02:00".
std::string local_time_iso(uint32_t stamp);
// A time written in ISO 8601 as a time stamp: "YYYY-MM-DD", optionally
// followed by "T" (or a blank) and "HH:MM" or "HH:MM:SS", optionally by
// "Z" or an offset "+HH:MM", "-HH:MM", "+HHMM", "+HH".  Without a zone the
// time is local time.  False when the text is not such a time or the time
// lies outside the 32-bit unsigned range.
bool parse_iso_time(std::string_view text, uint32_t* stamp);

// ---- Buffered streams --------------------------------------------------
// One record per open stream.  Line reads follow fgets: at most size-1
// bytes, up to and including a line feed, NUL-terminated; the count of
// bytes stored is returned (0 at the end), so a NUL inside a line is kept
// and callers decide what it means.
//
// A read or a seek that the system refuses ends the stream like the end of
// the file, and failed() then tells the two apart: a caller that finds
// failed() set must not take what it read for the whole file.

enum class Mode { text, bytes };

class InStream {
 public:
  InStream() = default;
  ~InStream();
  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;

  bool open(const char* path, Mode mode, size_t bufsize);  // false if missing or a directory
  bool attach_stdin(Mode mode, size_t bufsize);
  void close();
  bool is_open() const { return fd_ >= 0; }

  size_t read_line(char* buf, size_t size);
  int get_byte();  // next byte, or -1 at the end

  // Byte offset in the file of the next byte, and repositioning to any
  // offset (beyond the end included: the next read then finds nothing).
  // A seek clears the end state, but not a failure.  In text mode the
  // offsets are the file's own, before translation: a seek goes to an
  // offset tell() gave (never between the CR and the LF of a pair), and a
  // text that ended at a 0x1A stands on it, so reading from there finds
  // the end again.
  int64_t tell() const { return base_ + static_cast<int64_t>(pos_); }
  bool seek(int64_t offset);
  bool at_end() const { return eof_; }

  // ---- Errors and the kind of input (see above) ----
  bool failed() const { return error_; }  // a read or a seek failed; sticky
  // The open file is a regular file: the only kind whose bytes can be read
  // again by position (a pipe, a device or a socket cannot).
  bool is_regular() const;
  // Text mode: the reading ended at a 0x1A byte that more bytes follow, so
  // the rest of the file was not read.  A 0x1A as the last byte (the old
  // system's end mark) does not count.
  bool stopped_at_ctrl_z() const { return ctrl_z_early_; }

 private:
  void start(int fd, bool own, Mode mode, size_t bufsize);
  bool fill();
  void note_ctrl_z();
  int fd_ = -1;
  bool own_ = false;
  Mode mode_ = Mode::bytes;
  char* buf_ = nullptr;
  size_t cap_ = 0, pos_ = 0, len_ = 0;
  int64_t base_ = 0;   // file offset of buf_[0]
  bool eof_ = false;   // the file has no more bytes (or a 0x1A was met, or an error)
  bool error_ = false;
  bool ctrl_z_early_ = false;
};

// ---- Replacing a file ------------------------------------------------------
// An OutStream opened with How::replace never changes the file it names
// until it is closed without error.  It writes to a new file created
// exclusively beside the destination (".NAME.XXXXXX" in the same folder),
// and close() renames it over the destination in one step, so the name
// always holds either the old file or the complete new one.  Over an
// existing file the new one is flushed to the disk before the rename, so
// not even a power cut loses the old contents; a name that did not exist
// gets its file as any program's output, without that flush (a temporary
// script a check-in reads back at once costs no wait for the disk).  A failed write, flush or rename, discard(), the
// destructor, and a SIGTERM, SIGHUP, SIGPIPE or SIGXFSZ (when not ignored)
// remove the new file and leave the destination as it was; a SIGKILL can
// leave the new file behind, never a damaged destination.
//  - An existing destination keeps its permission bits (and, where the
//    process may set them, its owner and group).
//  - A destination reached through a symbolic link is replaced where it
//    really lies; the link stays a link.
//  - An existing destination that is not a regular file (a device such as
//    /dev/null, a FIFO) is written directly, as How::truncate would.
//  - An existing destination this process may not write is refused, as
//    How::truncate would refuse it.  When the folder does not let a new
//    file be made in it but the destination may be written, the
//    destination is written in place, as How::truncate would.

class OutStream {
 public:
  OutStream() = default;
  ~OutStream();  // closes; a replacing stream not yet closed is discarded
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;

  enum class How { truncate, append, replace };
  bool open(const char* path, How how, size_t bufsize);  // false if it cannot be created
  void attach_stdout(size_t bufsize);
  void attach_stderr();  // unbuffered
  bool close();          // flushes (and replaces); false if any write failed
  // Ends the stream without completing it: bytes still buffered are
  // dropped, and a replacing stream's new file is removed.
  void discard();
  bool is_open() const { return fd_ >= 0; }

  void write(const char* p, size_t n);
  void put(const char* s);
  void put(char c) { write(&c, 1); }
  bool flush();
  bool failed() const { return failed_; }

 private:
  bool open_replacing(const char* path, size_t bufsize);
  void take(int fd, size_t bufsize);
  void end_replacing(bool keep);
  int fd_ = -1;
  bool own_ = false;
  char* buf_ = nullptr;
  size_t cap_ = 0, len_ = 0;
  bool failed_ = false;
  // Replacing: the new file's path, the destination's, and the slot that
  // lets a fatal signal remove the new file (-1 when it has none).
  bool replacing_ = false;
  bool flush_first_ = false;  // replacing an existing file: flushed before the rename
  std::string temp_, target_;
  int cleanup_slot_ = -1;
};

// ---- The break signal (Ctrl+C, SIGINT) ---------------------------------
// Installed once with SA_RESTART and kept for the whole run.  `ignore`
// leaves the run untouched; `flag` also records the break for
// break_seen().  Returns false when the handler cannot be installed.
enum class BreakMode { ignore, flag };
bool install_break(BreakMode mode);
bool break_seen();
void clear_break();

// ---- Test seam ----------------------------------------------------------
// Faults armed by tests to walk failure paths on purpose.  Counters count
// down on each call of the kind; the call that brings one to zero fails,
// and so does every later one while `sticky` is set.  All zero: no faults.
struct Faults {
  int fail_break_install = 0;  // 1: install_break fails
  int write_countdown = 0;     // file_write calls until one fails
  int read_countdown = 0;      // file_read calls until one fails
  int seek_countdown = 0;      // InStream::seek calls until one fails
  bool sticky = false;
};
Faults& faults();
void reset_faults();

// The crash seam: the process ends dead, as a kill -9 or a power cut would
// end it, at its Nth change to any file: a write (through a descriptor, a
// stream or a view), a flush to the disk, a cut to a length, a rename or a
// removal.  The change that would be the Nth is not made; the process ends
// at once with kCrashStatus, without clean-up, destructors or at-exit
// functions.  N comes from the environment variable named by kCrashVar,
// read once at the first change and then removed from the environment, so
// that the child programs a tool starts are not crashed with it; tests may
// set crash_countdown() directly instead.  0 or unset: no crash.
constexpr const char* kCrashVar = "TOOLS_CRASH_AT";
constexpr int kCrashStatus = 86;
int& crash_countdown();
// Counts one change; ends the process when it is the Nth.  Every call in
// this layer that changes a file calls it first.
void crash_point();

// ---- The fault layer: power cuts and pauses (fault_layer.cpp) --------------
// A power cut, simulated: with the variable named by kPowerLossVar set as
// well as kCrashVar, the crash at the Nth change first takes back what a
// power cut would lose.  Every file written since its last flush loses
// those writes (the value "all"), or keeps a prefix of them chosen by the
// number given as the value (a seed); the file's length goes back to what
// it had at its last flush.  Every name made, removed or renamed in a
// folder since that folder's last flush (sync_dir_of) is taken back, the
// latest first.  Only what this process did is known; nothing else is
// touched.  A run that ends before its Nth change meets the cut when it
// exits (through exit, not _Exit).  Off (the variable unset), the layer
// costs one test per change.
constexpr const char* kPowerLossVar = "TOOLS_POWER_LOSS";
// Pauses at named points, for tests of two programs at once: with the
// variable named by kPauseVar set to "NAME:BASE", the process reaching
// pause_point(NAME) the first time creates the file BASE.here, then waits
// until a byte can be read from the FIFO BASE.go (the test makes the FIFO,
// waits for BASE.here, does what it must and writes the byte).  Unset, or
// another name: nothing happens.
constexpr const char* kPauseVar = "TOOLS_PAUSE_AT";
void pause_point(const char* name);
// A full disk from the Nth write on: with the variable named by
// kDiskFullVar set to N, the Nth write (descriptor or view) and every later
// one fail as on a full disk.
constexpr const char* kDiskFullVar = "TOOLS_DISK_FULL_AT";


// The identity of a file: its device and inode.  A path that names the
// same file as an open descriptor names the very file that was opened.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
bool file_identity(int fd, FileId* id);           // false when it cannot be had
bool path_identity(const char* path, FileId* id); // links followed; false when missing

// ---- Child programs, one key, directory search, whole files ----------------
// What the check-in tool needs besides streams: the comparison and listing
// tools started as child programs, the single key of its confirmation, the
// wild-card search behind its file arguments, and whole small files.
// (process.cpp, keyread.cpp, dirsearch.cpp)

// The path of an executable regular file named `name`: first in the folder
// that holds the running program (through /proc/self/exe), then in each
// folder of PATH (an empty entry is the current folder).  Empty when none.
std::string find_program(const char* name);
// The folder that holds the running program; empty if unknown.
std::string own_folder();
// A process of that number exists (it may belong to another user).
bool process_alive(int pid);
// New files may be made in the folder: its owner's write bit is set and
// the process may write and search it (the owner bit as for files).
bool folder_writable(const char* path);

// Starts the program at `path` with the argument vector `argv` (argv[0]
// included) directly, never through a shell, and waits for it.  The exit
// status, 128 + the signal number when a signal ended it, or -1 when it
// could not be started.  A break (Ctrl+C) at the terminal reaches the child
// as well; the wait itself is retried after an interruption.
int run_child(const std::string& path, const std::vector<std::string>& argv);
// The same, with what the child writes to standard error caught in
// `*err` (read while it runs, so it never waits on a full pipe), for a
// caller that must put those lines in order among its own.
int run_child(const std::string& path, const std::vector<std::string>& argv, std::string* err);

// One key press.  Standard input a terminal: switched to non-canonical mode
// without echo for the one byte read, and restored at once, also when the
// read fails.  Otherwise one byte is read as it stands.  The byte 0..255, or
// -1 at the end of input or on failure.
int read_key();
bool stdin_is_terminal();
// Standard error is a terminal (a person watches it): progress may be shown.
bool stderr_is_terminal();

// The regular files matching one wild-card argument.  The argument is split
// at its last '/' into a folder (default ".") and a pattern, which is
// matched by fnmatch rules against the folder's entries; a name beginning
// with '.' matches only a pattern that itself begins with '.'.  Names come
// back with the folder part as given ("src/*.c" gives "src/a.c"), less any
// leading "./", in the order the folder lists them, with the case they
// have on disk.  An unreadable folder gives no names.
std::vector<std::string> dir_search(const char* argument);
// The same matching applied to a name that is not on disk: `name`'s folder
// part must be the argument's (less leading "./"), and its last part
// match the argument's pattern, with the same rule for a leading '.'.
bool name_matches(const char* argument, const char* name);

// A whole regular file's bytes (as bytes, no translation).  False when it
// is missing, not a regular file, or cannot be read to its end.
bool read_whole_file(const char* path, std::string* bytes);
// Creates (or empties) the file and writes the bytes.  False when it cannot
// be created or written in full (the file is then left as far as it got).
bool write_whole_file(const char* path, const std::string& bytes);

// ---- File safety: regular files only, locks, exclusive creation, durable
// replacement -------------------------------------------------------------
// What the block files and the files that replace one another need so that
// two programs never work on one file unawares and a kill or a power cut
// never leaves a file half replaced.  Opening never waits on a FIFO or a
// device: such a path is refused before it is opened.

// Why an opening or a creation failed.
enum class FileFault { none, missing, exists, directory, not_regular, locked, other };

// Opens an existing regular file.  -1 with `why` set (missing: nothing
// there or a directory on the way; directory; not_regular: a FIFO, device
// or socket, never opened; other: permissions and the like).
int file_open_regular(const char* path, Access access, FileFault* why);

// Creates a file that must not exist yet, write only, with exactly `mode`
// as its permission bits: never through an existing name (exists; a
// symbolic link, even a dangling one, included) nor where a directory
// stands (directory).
int file_create_new(const char* path, unsigned mode, FileFault* why);

// Creates or empties a regular file, write only, taking its exclusive lock
// before anything is emptied: a file in use by another program is left as
// it is (locked).  Something that is not a regular file: not_regular.
int file_create_locked(const char* path, FileFault* why);

// Advisory whole-file locks, held by the open file until it is closed:
// shared for readers, exclusive for a writer.  Never waits.  0: held; -1:
// another opening of the file holds a lock that conflicts (also another
// opening in this process).  A file system without locks counts as held.
enum class LockKind { shared, exclusive };
int file_lock(int fd, LockKind kind);

// The file's data and size reach the disk (its times need not).  0 or -1.
int file_sync(int fd);
// Cuts (or extends with zeros) the file to `length` bytes.  0 or -1.
int file_truncate(int fd, int64_t length);
// The entries of the folder that holds `path` (a bare name: the current
// folder) reach the disk: a name just made or removed survives a power
// cut.  A file system that cannot flush a folder counts as done.
void sync_dir_of(const char* path);

// Creates a new file beside `path` (same folder), under a name of its own
// that begins with "." and the last component of `path`, with the
// permission bits a file newly made under `path` would get.  Write only,
// for a file that is put in place complete (rename_new, replace_file).  The
// descriptor and, in `name`, the new file's path; -1 on failure.
int file_create_beside(const char* path, std::string* name);
// Renames `from` to `to` in one step, only where nothing stands yet: 0;
// -1 with `why` exists when something does (nothing changed), other for any
// other failure.  The folder is flushed afterwards.
int rename_new(const char* from, const char* to, FileFault* why);

// Something stands at the path, a dangling symbolic link included.
bool entry_exists(const char* path);
// Where a path really leads: symbolic links of its last component followed
// (a relative target is taken from the link's own directory), the
// directories before it left as they are.  The path itself when it is not
// a link; empty for a loop of links.
std::string resolve_links(const char* path);
// Gives `to` the permission bits (and, where the system lets us, the owner
// and group) of `from`.  `to` must be a regular file, reached without a
// symbolic link.  0 or -1.
int copy_mode(const char* from, const char* to);
// Puts `from` in the place of `to` in one step (rename over it), then
// flushes the directory so that the new name survives a power cut.  0, or
// -1 when the rename failed (then nothing changed).
int replace_file(const char* from, const char* to);

// ---- Files named by relative paths inside a folder (tree.cpp) -------------
// A tree of files written back under a folder, and names checked to stay
// inside one.  A relative name is parts separated by single '/', none of
// them empty, "." or "..", and it does not begin with '/'.
bool relative_name_ok(std::string_view name);

// Whether `name` (a relative name) reaches outside the folder `base`
// through a symbolic link on its way: each of its folders, as far as they
// exist, must really lie inside `base`.  The last part is not followed.
bool leaves_folder(const char* base, std::string_view name);

// Writes `bytes` to the file `name` under the folder `dir`, with `stamp`
// as its modification time: its folders are made as needed and entered
// one by one without following a symbolic link, the bytes go to a new file
// beside the final name and are renamed into place, so the file is never
// seen half written and never written through a link.  With `replace` an
// existing file (or a link of that name, which is replaced, not followed)
// gives way; without it nothing that stands there is touched.
enum class Placed { written, in_the_way, bad_name, link_on_the_way, failed };
Placed place_file(const std::string& dir, std::string_view name, std::string_view bytes, uint32_t stamp,
                  bool replace);
// Makes the folder `dir` (its parents as needed); true when it is one.
bool make_folders(const std::string& dir);

// Faults of this section, armed by tests like those of faults(); cleared by
// reset_faults().
struct SafetyFaults {
  int sync_countdown = 0;     // file_sync calls until one fails
  int replace_countdown = 0;  // replace_file calls until one fails (nothing renamed)
};
SafetyFaults& safety_faults();

}  // namespace plat
