// records.h - the Project File's records: their keys and their bodies.
//
// A Project File is an Item File.  Everything the check-in tool knows
// about a project is an item, found only by building its key:
//
//   "*ver"                   Version List: (M, N) pairs, 16-bit each, in creation order
//   "*dir*M.N"               Version Directory: member names, each with its NUL
//   "*rev*FILE*M.N"          Revision List: 16-bit revision numbers in storing order
//                            (FILE "comment" / "set": the numbers K of comments / sets)
//   "FILE*M.N.R"             File Record: 6-byte header, then the text ('F') or the
//                            script that turns revision R + 1 into this one ('S')
//   "comment*M.N.K"          Comment and Set: header, text lines as strings, the
//   "set*M.N.K"              string "\x1A", then 24-byte member entries
//   "*names*KEY"             the whole member names of the Comment or Set KEY,
//                            when one is longer than its entry holds (below)
//   "*sums*FILE*M.N"         checksums of the texts of FILE's revisions in M.N,
//                            beside its Revision List (below)
//   "*undo*"                 the journal of the last changing run: strings "*old*KEY"
//                            (saved copy under that name) or "*new*KEY" (created)
//   "*old*KEY"               the body of KEY from before the journalled run
//
// Numbers in keys are plain decimal ("%d"); integers in bodies are
// little-endian.  This is the one place that knows these keys and
// bodies: it builds and takes them apart (the undo list's entries and the
// companions of long names included) and moves whole bodies (or a File
// Record's header alone) in and out of items; it prints nothing.  Opening
// a Project File and rebuilding its revisions is project.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// ---- Field layouts -----------------------------------------------------------
// File Record header.
constexpr int kRecStamp = 0;   // 32-bit unsigned: modification time of the stored file
constexpr int kRecTag = 4;     // always 'E'
constexpr int kRecForm = 5;    // 'F' full text, 'S' script
constexpr int kRecHeader = 6;  // the text or script starts here
constexpr char kTag = 'E';
constexpr char kFull = 'F';
constexpr char kScript = 'S';

// FileEntry: the run's File List element, stored in Comments and Sets (a
// longer name cut to its first 12 bytes; see the "*names*" companion).
constexpr int kEntName = 0;      // 13 bytes: the name, NUL-terminated, NUL-filled
constexpr int kEntNameSize = 13;
constexpr int kEntUpdated = 13;  // 1 byte
constexpr int kEntRevision = 14; // 16-bit signed
constexpr int kEntStamp = 16;    // 32-bit unsigned
constexpr int kEntrySize = 20;
// A member entry of a Comment or Set: the FileEntry, then M and N.
constexpr int kMemM = 20;        // 16-bit signed
constexpr int kMemN = 22;        // 16-bit signed
constexpr int kMemberSize = 24;
static_assert(kEntStamp + 4 == kEntrySize && kMemN + 2 == kMemberSize);

// The longest name a FileEntry holds whole: the 13-byte field less its NUL.
constexpr size_t kEntNameMax = kEntNameSize - 1;

// The longest item name the Item File stores.
constexpr size_t kKeyMax = 499;
// The longest key built from a member name is the saved copy of one of
// its File Records, "*old*NAME*M.N.R", with each number at its widest
// "%d" (-32768).
constexpr const char* kWidestRecordTail = "*-32768.-32768.-32768";
constexpr size_t kMemberNameMax = kKeyMax - 5 - 21;  // "*old*" and the tail: 473 bytes
static_assert(std::char_traits<char>::length(kWidestRecordTail) == 21);

constexpr const char* kVersionListKey = "*ver";
constexpr const char* kUndoKey = "*undo*";
constexpr const char* kOldPrefix = "*old*";
constexpr const char* kNewPrefix = "*new*";
constexpr const char* kCommentWord = "comment";
constexpr const char* kSetWord = "set";
// The string that ends the text of a Comment or Set (stored with its NUL).
constexpr const char* kEndOfText = "\x1A";

// ---- Little-endian fields -------------------------------------------------
void put16(std::string* body, int16_t v);
void put32(std::string* body, uint32_t v);
int16_t get16(const char* p);
uint32_t get32(const char* p);

// ---- Keys --------------------------------------------------------------------
std::string directory_key(int m, int n);                          // "*dir*%d.%d"
std::string revision_list_key(std::string_view file, int m, int n);  // "*rev*%s*%d.%d"
std::string record_key(std::string_view file, int m, int n, int r);  // "%s*%d.%d.%d"

// A name that a Project File can hold as a member: 1 to kMemberNameMax
// bytes of printable ASCII (0x20..0x7E) without '*', not one of the words
// "comment" and "set", whose records it would meet, and a relative path:
// parts separated by '/' ("src/a.c"), none empty, "." or "..".
bool member_name_fits(std::string_view name);

// ---- Bodies ------------------------------------------------------------------
struct Version {
  int16_t m = 0;
  int16_t n = 0;
};
std::vector<Version> decode_version_list(std::string_view body);  // whole 4-byte entries
std::string encode_version(int16_t m, int16_t n);
// The latest version: the greatest (M, N), M first, signed, from (0, 0).
Version latest_version(const std::vector<Version>& list);

// Names of a Version Directory: each ended by a NUL (an unended tail is not a name).
std::vector<std::string> decode_directory(std::string_view body);
std::string encode_name(std::string_view name);  // the name and its NUL

std::vector<int16_t> decode_revision_list(std::string_view body);  // whole 16-bit entries
// What makes a Revision List body one that no check-in wrote: part of an
// entry at its end, no entries, a first entry other than 0, entries that
// do not ascend.  "" when there is none of these.
std::string revision_list_fault(std::string_view body);
// The greatest entry, from 0; -1 for a list that does not exist (none given).
int16_t highest_revision(const std::vector<int16_t>& list);

struct RecordHeader {
  uint32_t stamp = 0;
  char tag = kTag;
  char form = kFull;
};
std::string encode_header(uint32_t stamp, char form);
// False when the body is shorter than the header.
bool decode_header(std::string_view body, RecordHeader* h);

struct FileEntry {
  std::string name;      // whole; an entry written holds its first 12 bytes
  uint8_t updated = 0;
  int16_t revision = 0;
  uint32_t stamp = 0;
};
std::string encode_entry(const FileEntry& e);  // 20 bytes; the name cut to 12
FileEntry decode_entry(const char* p);          // from 20 bytes; at most 13 name bytes

struct Member {
  FileEntry entry;
  int16_t m = 0;
  int16_t n = 0;
};

// A Comment or a Set.  In memory the members hold whole names.
struct Note {
  uint32_t stamp = 0;
  std::vector<std::string> lines;  // without line ends
  std::vector<Member> members;
};
std::string encode_note(const Note& note);
// False when the body is not a whole note (no header or no end of text);
// a tail shorter than a member entry is left out.
bool decode_note(std::string_view body, Note* note);
// How a Comment or Set body stands beyond what a Note holds, for a checker:
// its header's tag and form (always 'E' 'F' as written), and the bytes
// after its last whole member entry (0 unless the body ends in part of one).
struct NoteShape {
  char tag = 0;
  char form = 0;
  size_t loose = 0;
};
bool decode_note(std::string_view body, Note* note, NoteShape* shape);

// ---- Long member names: the "*names*" companion of a Comment or Set --------
//
// A member entry's name field holds 12 bytes and its NUL, but a member
// name may be longer (up to kMemberNameMax).  Such an entry holds the
// name's first 12 bytes, NUL-ended, as the field allows, and the record
// gets a companion item:
//
//   key    "*names*" followed by the record's key ("*names*comment*1.0.3")
//   body   one string (bytes and a NUL) per member entry of the record, in
//          entry order: the whole name when it is longer than 12 bytes,
//          the empty string (a lone NUL) when the entry holds it whole
//
// So a companion of a record with E entries holds exactly E strings, and
// each non-empty string is longer than 12 bytes and begins with its
// entry's 12 name bytes.  A record whose names all fit has no companion:
// a Project File without long names is what it was before companions.
// The companion is written after its record, journalled as every item is
// ("*new**names*KEY"), and an undo takes it away with the record.
//
// The check-in tool never reads a Comment or Set back (of companions it
// only takes away one found under the key of a record it is making), so a
// program that knows nothing of companions loses nothing it uses: it sees
// the 12-byte names in the entries and an item whose key begins with '*',
// one of the system's own.  The history tools read whole names through it.
constexpr const char* kNamesPrefix = "*names*";
std::string names_key(std::string_view note_key);  // "*names*" + the key
// The companion's body for the members, or "" when they need none.
std::string encode_names(const std::vector<Member>& members);
// Puts the companion's whole names into the note's members (decoded from
// its record).  False, with the reason in `why`, when the companion does
// not match the record; the members are then left as they were.
bool decode_names(std::string_view body, Note* note, std::string* why);

// ---- Checksums of texts: the "*sums*" companion of a Revision List ----------
//
// Every revision stored since checksums were kept has the checksum of its
// text (the body text of its File Record: the text as stored, after the
// line-end rules, whichever form the record now has) in a companion of
// its file's Revision List:
//
//   key    "*sums*" followed by the file and version as in the Revision
//          List's key ("*sums*MAIN.C*1.2")
//   body   6-byte entries, one per revision, in storing order:
//            offset 0  16-bit signed    R, the revision
//            offset 2  32-bit unsigned  CRC-32C (Castagnoli, reflected,
//                                       initial and final XOR 0xFFFFFFFF)
//                                       of revision R's text
//
// The entry is written when the revision is stored (whole), after its
// File Record, and journalled as every item is ("*old**sums*..." or
// "*new**sums*..."), so an undo takes it back with the record.  A
// revision's text never changes once stored (it is only rewritten as the
// script that rebuilds it), so its entry stays true for good.  A revision
// stored before checksums were kept (or by a program that knows nothing
// of them) has no entry and is rebuilt as ever; such a program sees an
// item whose key begins with '*', one of the system's own, and leaves it
// alone.  A body that is not whole entries, or names a revision twice, is
// damaged, and so are the texts it would vouch for.
constexpr const char* kSumsPrefix = "*sums*";
constexpr int kSumRevision = 0;  // 16-bit signed
constexpr int kSumCrc = 2;       // 32-bit unsigned
constexpr int kSumSize = 6;
// "*old**sums*NAME*M.N" is no longer than the saved copy of a File Record.
static_assert(std::char_traits<char>::length("*old**sums*") + std::char_traits<char>::length("*-32768.-32768") <=
              5 + std::char_traits<char>::length(kWidestRecordTail));

struct Sum {
  int16_t revision = 0;
  uint32_t crc = 0;
};
std::string sums_key(std::string_view file, int m, int n);  // "*sums*%s*%d.%d"
// The CRC-32C of a text (table-driven, eight bytes a step).
uint32_t text_sum(std::string_view text);
std::string encode_sum(int16_t revision, std::string_view text);  // one 6-byte entry
// The entries, ordered by revision.  False, with the reason in `why`, when
// the body is not whole entries or names a revision twice.
bool decode_sums(std::string_view body, std::vector<Sum>* sums, std::string* why);
// The entry of revision r in decoded entries, or nullptr when it has none.
const Sum* find_sum(const std::vector<Sum>& sums, int16_t r);

// The strings of the Undo Record, in order.
std::vector<std::string> decode_strings(std::string_view body);

// ---- The Undo Record's entries ------------------------------------------------
// Each string of "*undo*" is an entry: "*old*KEY", whose saved copy is
// the item of that very name, or "*new*KEY", an item the run created.
// Any other string (a bare prefix included) is no entry.
enum class UndoKind { saved, created, none };
struct UndoEntry {
  UndoKind kind = UndoKind::none;
  std::string key;   // the item the entry restores (saved) or takes away (created)
  std::string text;  // the string as stored; for a saved one, its copy's key
};
std::string saved_entry(std::string_view key);    // "*old*" + the key
std::string created_entry(std::string_view key);  // "*new*" + the key
UndoEntry decode_undo_entry(std::string_view s);
std::vector<UndoEntry> decode_undo(std::string_view body);  // every string, in order

// A File Record's key taken apart: FILE and "M.N.R" of "FILE*M.N.R" (the
// revision runs to a further '*', if any).  False for a key of the
// system's own, which begins with '*'.
bool split_record_key(std::string_view key, std::string* file, std::string* revision);

// ---- Items -------------------------------------------------------------------
// Whole bodies in and out of items of an open Project File.  Each call
// works with a position of its own that it holds only for the call, so no
// position of the caller is left addressing moved bytes.
// read_body: 1 found (body filled), 0 not found, -1 a bad key or file.
int read_body(int handle, const std::string& key, std::string* body);
// read_record_header: a File Record's header alone, without its text (a
// check-in that only needs the stamp).  1 found, 0 not found, -1 a bad key
// or file, or a body shorter than the header.
int read_record_header(int handle, const std::string& key, RecordHeader* h);
// write_body: replaces (or creates) the item's whole body.  The open's
// result: 1 it existed, 0 created, -1 refused (nothing written).
int write_body(int handle, const std::string& key, std::string_view body);
// write_record: write_body of the header followed by the text, without
// the two put together in memory first (a text may be most of memory).
int write_record(int handle, const std::string& key, std::string_view header, std::string_view text);
// append_body: adds bytes at the end of the item (created if missing); as write_body.
int append_body(int handle, const std::string& key, std::string_view bytes);
// 1 deleted, 0 not found.
int delete_item(int handle, const std::string& key);
// The items a run is about to change, announced before its first change so
// that their blocks are saved for a crash under one flush (a saving only).
void announce_changes(int handle, const std::vector<std::string>& keys);

}  // namespace records
