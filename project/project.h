// project.h - a Project File opened, and any stored revision rebuilt in
// memory: what the check-in tool and the history tools share beyond the
// records themselves (records.h, which states the file's layout).
//
// In the order a caller needs it:
//  1. opening: for a change (the check-in tool: read and write, under the
//     block store's lock and journal), creating a new Project File, or for
//     reading (the history tools: read-only, checked whole first);
//  2. reading records through a Project opened for reading, each lookup
//     telling found, missing, or lying in a group the check found damaged;
//  3. rebuilding revisions: the highest revision of a file in a version is
//     stored whole ('F'); each lower one is the script that turns the next
//     higher text into it ('S'), applied in memory exactly as the applier
//     program would apply it.
//
// A Project opened for reading is never changed: no item is written, no
// block is written back, the header stays as it is.  Opening it runs the
// Item File's whole-file check; a record is looked up only in a group the
// check found sound, so a damaged file is reported and never ends the
// program in the middle of a walk.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_index.h"
#include "itemfile/itm_check.h"
#include "project/records.h"
#include "script/piece_text.h"

namespace project {

// ---- Opening for a change, and creating ------------------------------------
// The header of a new Project File: a grouped block file of 47 groups,
// one block each, with its identification text.
constexpr int16_t kModulo = 47;
constexpr int16_t kSeparation = 1;
constexpr const char* kIdent = "STOWER Project File";

// Opens the Project File for reading and writing: its handle, or -1 when it
// cannot be opened (blk_open_error() says why) or is a block file without
// groups, which is no Project File.
int open_for_change(const char* path);

// Writes a new, empty Project File at `path` (by the header above).  False
// when it was not made (blk_open_error() says why: a journal beside it that
// belongs to no file there is one reason); otherwise, whether it works is
// for the open that follows to say.
bool create(const char* path);

// ---- Keeping the groups short ----------------------------------------------------
// A lookup walks the chain of its name's group up to the item, so its cost
// grows with the blocks and items a group holds.  A writing run that leaves
// more than kGrowAbove blocks a group (on average, every block after block
// 0 counted) has the file rebuilt with a larger Modulo: about kGrowTo
// blocks a group, but no fewer than kItemsTo items a group (groups made
// long by a few large texts are not split into empty ones), and only when
// that at least doubles the Modulo, so a file is rebuilt again only after
// it has doubled (the copies cost a constant amount per item).  The Modulo
// is odd, not a multiple of 5, and at most 32767, as the resizer picks it.
// A project of a few hundred small files (under about 1.5 MB) keeps the
// Modulo 47 it was made with.  Each group ends in a part-filled block, so
// every group added costs about 300 bytes; the check-in's first look at
// its members walks each group once (project::ReadingPhase), so longer
// groups cost it little, but a run journals every group it changes whole
// before it writes one, so they cost every change: groups of about 32
// blocks keep a check-in of 50 KB files as fast as groups of 16 did, at
// half the space (5,000 files: 3% above the RCS files where 16 blocks gave
// 5%; 64 blocks gave 2% and check-ins of 50 KB files 20% slower).
constexpr int64_t kGrowAbove = 64;
constexpr int64_t kGrowTo = 32;
constexpr int64_t kItemsTo = 2;
// The Modulo the open Project File should be rebuilt with, or 0 when its
// groups are short enough or cannot be made shorter.  Counts the items (a
// walk over every group) only for a file past kGrowAbove, and not at all
// when `items` (the count a check of this run made; -1: none) is given.
int16_t grown_modulo(int handle, int64_t items = -1);
// What a writing run found before closing the file: where it lies, its
// Modulo and the one it should have (0: none).
struct Growth {
  std::string path;
  int16_t from = 0;
  int16_t to = 0;
};
Growth plan_growth(int handle, int64_t items = -1);
// After the run's close: rebuilds the file with the Modulo planned, opening
// it read-only, so a program that took it in the meantime only postpones
// the growth to a later run (as does a file standing at the scratch name).
// True when the file was rebuilt; false leaves it as it was.
bool grow(const Growth& plan);
// ---- The store beneath, for a program that changes a Project File ----------
// Chosen once at start-up, before the first open: the block store's roomy
// policy (a cache of up to 32767 blocks, plain memory, every file closed by
// the program's own end).  Project::open chooses it as well.
void use_store();
// The cache limit in blocks (the store lowers it when memory runs out).
void set_cache_limit(int blocks);
// Why the last open_for_change or create failed.
BlkOpenError open_error();
// Closes a Project File opened for a change: 1 when everything of it
// reached the disk; -1 when not (it is closed all the same); 0 when no
// file is open at that handle.
int close_for_change(int handle);
// Makes what the run has changed so far last, as a clean close would, while
// the file stays open and locked: 1 done; -1 failed, and then the file is
// closed (the run is taken back at its next opening); 0 when no file is
// open at that handle.
int commit_for_change(int handle);
// While in scope, the records of the file at `handle` are found through an
// index that walks each group at most once (itemfile/itm_index.h): for a
// phase that reads the records of many members before it changes any (a
// change through the store forgets the positions noted).
using ReadingPhase = ItmIndexScope;
// Closes every block file still open and ends the program with `code`
// (1 instead of 0 when one of them did not close cleanly).  Returns only
// while that closing is already under way (a fatal error met during it).
void end_program(int code);

// The first fault that the Item File's whole-file check finds, as one line
// ("" when none): for a run about to change the file, so that nothing is
// ever written over damage.  It reads every block once.  `items`, when
// given, gets the number of items the check found.
std::string damage_in_file(int handle, int64_t* items = nullptr);

// ---- Opening for reading -----------------------------------------------------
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
  // The names of every item in the groups the check found sound.
  std::set<std::string> item_names() const;

  // The records; each false (or empty) when the record is missing or unreadable.
  std::vector<records::Version> versions() const;             // "*ver", whole entries
  bool has_version(int m, int n) const;
  std::vector<std::string> members(int m, int n) const;       // the Version Directory
  // The Revision List of a file (or of "comment" / "set"): found (the list
  // filled), missing, or in a damaged group (the list then empty).
  Read revision_list(const std::string& file, int m, int n, std::vector<int16_t>* list) const;
  Read file_record(const std::string& file, int m, int n, int r, FileRecord* rec) const;
  // The same record's header and the size of its text, without reading
  // the text (rec->body stays empty).  A record shorter than its header
  // has tag and form 0 and its whole length as the size, as file_record
  // would give it.
  Read file_record_head(const std::string& file, int m, int n, int r, FileRecord* rec, int32_t* size) const;
  // A Comment (word "comment") or a Set (word "set"), its members named
  // whole through the record's "*names*" companion when it has one.  False
  // when it cannot be had; `why` (when given) is then empty for a record
  // that does not exist, else what is wrong with it or its companion.
  bool note(const char* word, int m, int n, int k, records::Note* note, std::string* why = nullptr) const;
  // The entries of the Undo Record; false when there is none.
  bool journal(std::vector<records::UndoEntry>* entries) const;

 private:
  int handle_ = -1;
  BlkOpenError open_error_ = BlkOpenError::none;  // why the last open failed
  ItmCheck check_;

  // Where the items lie: each group walked at most once however many
  // records a tool reads (a file whose groups were never regrouped has
  // long ones).  Positions stay good: nothing is ever written through
  // this handle.
  mutable ItmIndex index_;
  // The first data byte of the item (length set, position 0); false when none.
  bool find(const std::string& key, ITEMPOS* pos) const;
  // The item looked up as read() does: found (pos set), missing or unchecked.
  Read locate(const std::string& key, ITEMPOS* pos) const;
};

// ---- Rebuilding revisions -------------------------------------------------------
// The result of a rebuild.
struct Rebuild {
  bool ok = true;
  int16_t failed = -1;  // the revision that could not be had
  std::string why;      // what went wrong, naming the key
  // Texts compared with their checksums, and texts that have none (stored
  // before checksums were kept), among those the rebuild was to verify.
  long summed = 0, unsummed = 0;
};

// Which rebuilt texts are compared with their checksums: every text given
// to the caller, or only the lowest one (the others are steps on the way).
enum class Verify { every, lowest };

// Rebuilds the texts of `file` in M.N from revision `highest` (stored
// whole) down to `lowest`, calling `each(r, text)` for each revision in
// turn, highest first; `each` returns false to stop early.  The text is
// held as line pieces (each step costs about its script, not the text);
// `text.str()` puts a revision's bytes together.  Each script
// must fit its source (no SKIP or DELETE past its end, no INSERT short of
// lines); a record that is missing, of the wrong form, or a script that
// does not fit ends the rebuild.  So does a text that differs from its
// checksum ("*sums*" companion), before it is given to `each`, and a
// companion that lies in a damaged group or is damaged itself (failed is
// then `highest`): no text is given out that is known to be wrong or
// cannot be vouched for.  A revision without a checksum is given as built.
Rebuild rebuild(const Project& p, const std::string& file, int m, int n, int16_t highest,
                int16_t lowest, const std::function<bool(int16_t, const script::PieceText&)>& each,
                Verify verify = Verify::every);

// The text of one revision (through rebuild, verifying that text).
Rebuild revision_text(const Project& p, const std::string& file, int m, int n, int16_t highest,
                      int16_t r, std::string* text);

// The checksums of a file's revisions in M.N, ordered by revision.  false,
// with `why` naming the companion and what is wrong, when it lies in a
// damaged group or is damaged; none kept is an empty list.
bool read_sums(const Project& p, const std::string& file, int m, int n, std::vector<records::Sum>* sums,
               std::string* why);

// Version M.N as the keys spell it.
std::string version_name(int m, int n);

}  // namespace project
