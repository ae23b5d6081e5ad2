// project.h - a Project File opened for reading, its records, and the
// rebuilding of any stored revision in memory: the library behind the
// history tools stowlog, stowget, stowcheck and stowexport.
//
// A Project File is opened read-only and is never changed: no item is
// written, no block is written back, the header stays as it is.  Opening
// runs the Item File's whole-file check; a record is looked up only in a
// group the check found sound, so a damaged file is reported and never
// ends the program in the middle of a walk.
//
// Revisions are rebuilt downward: the highest revision of a file in a
// version is stored whole ('F'); each lower one is the script that turns
// the next higher text into it ('S'), applied in memory exactly as the
// applier program would apply it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "blockstore/blockstore.h"
#include "itemfile/itm_check.h"
#include "stower/records.h"

namespace history {

// Exit statuses shared by stowlog, stowget and stowexport (stowcheck has
// its own three).
enum Status : int {
  kDone = 0,
  kDamaged = 1,     // the Project File is damaged, or a revision does not rebuild
  kUsage = 2,       // usage; the Project File cannot be opened or is no Project File
  kNoVersion = 3,   // no such version
  kNoFile = 4,      // no such member file
  kNoRevision = 5,  // no such revision
  kNotWritten = 6,  // the output could not be written in full
  kNoMemory = 7,    // memory was refused
};

// One stored revision as its File Record holds it.
struct FileRecord {
  uint32_t stamp = 0;
  char tag = 0;
  char form = 0;     // 'F' full text, 'S' script
  std::string body;  // the text or the script
};

enum class Read { found, missing, unchecked };  // unchecked: in a damaged group

class Project {
 public:
  Project() = default;
  ~Project();
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  // Opens the file read-only and checks it as an Item File.  False when it
  // cannot be opened or is no Item File (then nothing is open).
  bool open(const std::string& path);
  // After a failed open: a few words saying why, for the tools' messages
  // (": it is in use by another program", or why an interrupted run's journal
  // could not be taken back); empty when there is nothing to add.
  std::string why_not_opened() const;
  void close();
  int handle() const { return handle_; }
  const ItmCheck& check() const { return check_; }
  bool sound() const { return check_.faults.empty(); }

  // A whole item body.
  Read read(const std::string& key, std::string* body) const;

  // The records; each false (or empty) when the record is missing or unreadable.
  std::vector<records::Version> versions() const;             // "*ver", whole entries
  bool has_version(int m, int n) const;
  std::vector<std::string> members(int m, int n) const;       // the Version Directory
  // The Revision List of a file (or of "comment" / "set"); false when missing.
  bool revision_list(const std::string& file, int m, int n, std::vector<int16_t>* list) const;
  Read file_record(const std::string& file, int m, int n, int r, FileRecord* rec) const;
  // A Comment (word "comment") or a Set (word "set"), its members named
  // whole through the record's "*names*" companion when it has one.  False
  // when it cannot be had; `why` (when given) is then empty for a record
  // that does not exist, else what is wrong with it or its companion.
  bool note(const char* word, int m, int n, int k, records::Note* note, std::string* why = nullptr) const;
  // The strings of the Undo Record; false when there is none.
  bool journal(std::vector<std::string>* strings) const;

 private:
  int handle_ = -1;
  BlkOpenError open_error_ = BlkOpenError::none;  // why the last open failed
  ItmCheck check_;
};

// The result of a rebuild.
struct Rebuild {
  bool ok = true;
  int16_t failed = -1;  // the revision that could not be had
  std::string why;      // what went wrong, naming the key
};

// Rebuilds the texts of `file` in M.N from revision `highest` (stored
// whole) down to `lowest`, calling `each(r, text)` for each revision in
// turn, highest first; `each` returns false to stop early.  Each script
// must fit its source (no SKIP or DELETE past its end, no INSERT short of
// lines); a record that is missing, of the wrong form, or a script that
// does not fit ends the rebuild.
Rebuild rebuild(const Project& p, const std::string& file, int m, int n, int16_t highest,
                int16_t lowest, const std::function<bool(int16_t, const std::string&)>& each);

// The text of one revision (through rebuild).
Rebuild revision_text(const Project& p, const std::string& file, int m, int n, int16_t highest,
                      int16_t r, std::string* text);

// "M.N" or, with allow_r, "M.N.R": plain decimal numbers (an optional
// minus sign) that fit 16 bits, nothing else.  R is -1 when not given.
bool parse_revision(const std::string& s, bool allow_r, int16_t* m, int16_t* n, int16_t* r);

// Version M.N as the keys spell it.
std::string version_name(int m, int n);

// Writes a message line "PROGRAM: TEXT" on standard error.
void complain(const char* program, const std::string& text);

// Writes the usage text on standard error and gives kUsage.
int show_usage(const char* text);

// Opens the project for a tool: on failure the message is given and the
// status (kUsage) returned; 0 when open.  A file with damage gets a
// warning and stays open: records in sound groups can still be read.
int open_project(const char* program, const std::string& path, Project* p);

// The version a tool works on: `given` (m >= 0 not required) when
// `have_given`, else the latest by the numbering rule.  0, or the status
// after its message: kDamaged when the Version List lies in a damaged
// group, kNoVersion when the version does not exist.
int pick_version(const char* program, const Project& p, bool have_given, int16_t* m, int16_t* n);

// Writes bytes to standard output or to a file; false when not written in full.
bool write_out(const std::string& path, const std::string& bytes);

}  // namespace history
