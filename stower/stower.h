// stower.h - the check-in tool: its run state and its commands.
//
//   stower -vM.N project file..file     make files members of version M.N
//   stower -i[M.N] project [file..file] store new revisions of changed files
//   stower -c[M.N] project [file..file] the same, then ask for a comment
//   stower -s[M.N] project              a set of the version's highest revisions
//   stower -d[M.N] project [file..file] difference listings of changed files
//   stower -u project                   undo the last changing run
//
// Every message goes to standard error.  Fatal conditions leave through
// fail_exit with a code of one table (the code is the exit status); the
// others are warnings, and the run goes on.  Revisions are reverse deltas:
// the newest text whole, each older one the script that turns the next
// newer text back into it, checked before it is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records.h"

namespace stower {

// Error codes of the table; each is also the exit status.
enum Error : int {
  usage_error = 1,
  no_such_version = 2,
  no_file_record = 3,
  no_revision_list = 4,
  no_version_directory = 5,
  no_version_list = 6,
  no_file_list = 7,
  no_directory_memory = 8,
  create_file_record = 9,
  create_revision_list = 10,
  create_version_directory = 11,
  create_version_list = 12,
  no_project = 13,
  write_error = 14,
  undo_refused = 15,
  no_undo = 16,
  nothing_to_undo = 17,
  create_undo = 18,
  undo_access = 19,
  no_number_left = 20,
  not_all_stored = 21,    // a changed member could not be stored because of a fault
  no_file_matched = 22,   // file arguments were given and none matched a file
  folder_not_writable = 23,  // the temporary files cannot be made in the current folder
  damaged_record = 24,  // a record a check-in would build on is damaged; `key` says which and how
};

// Revisions, comments and sets are numbered in 16 bits: after this one a
// file, comment or set line takes no more.
constexpr int16_t kLastNumber = 32767;

// Tells that the line of `key` (a record at kLastNumber) takes no more and
// remembers it for the run's status.
void refuse_number(const std::string& key);
constexpr int kNoBreakHandler = 250;

// The temporary files of a comparison, in the current directory, with
// names of this run's own: "$$TEMP$$.PID.$T$" (the stored text) and
// "$$TEMP$$.PID.$S$" (the script), PID the process's number, "-K" added
// to it when a file of that name is already there.  temp_text() makes the
// text file, exclusively, whenever the temporary files are not in use, so
// two runs in one directory never share them.
const char* temp_text();
// Ends the run with error 23 when the current folder is not writable (the
// temporary files could not be made there); else removes the temporary
// files that runs since killed left behind.
void require_writable_folder();
const char* temp_script();

// Lines typed at the prompt are read in pieces of at most 513 characters.
constexpr size_t kTextLine = 514;

// A member file as the run's one look at it found it (plat::file_look).
struct FileLook {
  bool usable = false;  // there, and not read-only
  uint32_t stamp = 0;
};
FileLook look_at(const std::string& name);

// One instance for the whole run.
struct RunState {
  char command = 0;          // 'i', 'v', 's', 'd' or 'u'
  bool comment = false;      // -c: a comment follows the check-in
  int16_t m = 0, n = 0;      // the version worked on
  // The version the command line gave; none: the latest is taken.  Any
  // M.N, negative numbers included, is a version of its own.
  std::optional<records::Version> requested;
  std::string project;
  int handle = -1;           // the Project File, -1 while not open
  std::vector<records::FileEntry> files;  // the File List, sorted by name
  std::vector<FileLook> looks;            // of each member of the File List, in its order
  std::vector<std::string> directory;     // the Version Directory in memory
  std::vector<std::string> sorted_names;  // the directory's names, sorted: in_directory's index
  bool first_change = true;  // no change journalled yet in this run
  bool temps_in_use = false; // the temporary files may exist
  bool project_stamp_known = false;
  uint32_t project_stamp = 0;  // the Project File's last change before this run
  bool reason_pending = false;  // error 13 is followed by why the open failed
  int unstored = 0;          // changed members that a fault kept from being stored
  // Items the check before the first change found (-1: no check ran); the
  // growth's decision takes it rather than counting again.
  int64_t items_checked = -1;
  // The record at the last number of a line of revisions, comments or sets
  // that had to be refused a next one; the run ends with error 20 naming it.
  std::string last_number;
};
RunState& run_state();

// Prints to standard error, printf-style.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line that tells of work stored (a revision added, a note saved, an
// undo done): held back, with every line said after it, until the work
// has lasted: the run's close, or a commit point before a prompt.  When the
// run is taken back instead, the held announcements are dropped and the
// other held lines go out.
void announce(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The held announcements are dropped (the run is taken back).
void drop_announcements();
// The held lines go out, in the order they were said.
void release_held();
// Before the run asks for typed text: what it has changed so far is made
// lasting (the file stays locked; the rest of the run is journalled anew,
// and -u still takes back the whole run), and the held lines go out.  A
// commit that fails ends the run with error 14, the run taken back.
void commit_point();

// A usage fault: the line that names what was wrong, then the usage text
// (error 1).
[[noreturn]] void usage_fault(const std::string& what);

// Reports the code's message (the usage text for 1), closes the Project
// File and ends the program with the code as exit status.  `key` is what
// the message names for codes 3 to 12 (the key in use) and 14 (the file
// being written); the other codes name nothing or what the run state holds.
[[noreturn]] void fail_exit(int code, const std::string& key = std::string());

// True once Ctrl+C was pressed.
bool ctrl_c_seen();

// ---- Versions (versions.cpp) ---------------------------------------------------
void latest_version();
int load_directory();          // names loaded, or -1 when the version has none
int list_from_directory();     // builds the File List from the Version Directory
void select_version();         // the common start of -i, -c, -d and -s
int16_t highest_revision(const std::string& file, int m, int n);
// Replaces the Version Directory in memory (and in_directory's index).
void set_directory(std::vector<std::string> names);
bool in_directory(const std::string& name);
void version_command();

// The text of a member file as it is stored: read as text (CR LF as LF,
// ending at a 0x1A).  `stamp` is its modification time, taken before it
// is read: from `look`, the run's look at it, when there is one.
// inaccessible: missing or read-only; unreadable: there and writable, but
// its bytes could not be read.
enum class TextRead { ok, inaccessible, unreadable, unstorable };
TextRead read_member(const std::string& name, uint32_t* stamp, std::string* text,
                     const FileLook* look = nullptr);
// Reports a member that could not be read; false when it was read.
bool refuse_member(TextRead result, const std::string& name);
// Makes revision 0 of a member from its file; false (after the warning)
// when the file cannot be stored.
bool store_first_revision(const std::string& file, int m, int n, const FileLook* look = nullptr);
// Whether a file whose stamp equals its stored stamp may still have
// changed: stamps are whole seconds, so a stored stamp not older than the
// Project File's last change may hide an edit made in the same second.
bool stamp_uncertain(uint32_t stored_stamp);

// ---- Check-in (checkin.cpp) --------------------------------------------------------
void store_command();
// `stored_stamp`: the stamp revision r's File Record holds, when the caller
// has read it already; else it is read here.  `look`: the run's look at
// the file, when it has one; else the file is looked at here.
int16_t store_revision(const std::string& file, int m, int n, int16_t r,
                       const uint32_t* stored_stamp = nullptr, const FileLook* look = nullptr);
// Records the checksum of revision r's text in the file's "*sums*"
// companion, journalled: the first one of a new Revision List (`first`)
// replaces whatever the companion held, later ones are appended.
void add_sum(const std::string& file, int m, int n, int16_t r, std::string_view text, bool first);
// What is wrong with the records a check-in of `file` over its highest
// revision r builds on (that revision's record and text, its Revision
// List, its checksums), as "KEY: what"; "" when nothing is.
std::string damage_under(const std::string& file, int m, int n, int16_t r);
// Writes a stored text to a disk file; error 14 when it cannot.
void extract_text(const char* path, const std::string& text);
// Runs the comparison tool on the disk file and the old text; its status.
int run_varix(const std::string& file, const char* old_text, const char* script);
void remove_temps();

// ---- Comments and sets (notes.cpp) ----------------------------------------------
void comment_entry();
void set_command();
void set_entry();

// ---- Undo journal (journal.cpp) ---------------------------------------------------
void journal_change(const std::string& key, bool may_create);
// journal_change of an item that exists, whose body (header, then text)
// the caller holds.
void journal_record(const std::string& key, std::string_view header, std::string_view text);
// Writes the strings journal_change holds back; before the Undo Record is
// read and before the Project File is closed.
void journal_flush();
void undo_prepare(bool ask);
void undo_replay();

// ---- Differences (diff.cpp) ---------------------------------------------------------
void diff_command();
void diff_file(const std::string& file, int m, int n, int16_t r);
int run_peekvarix(const char* script, const std::string& file, const std::string& listing);
std::string listing_name(const std::string& file);

// A file name as a child program's argument: a name that begins with '-'
// or '?' is given as "./NAME", so the tool cannot take it for a switch.
std::string child_argument(const std::string& name);

// ---- The program ------------------------------------------------------------------
int run(int argc, char** argv);

}  // namespace stower
