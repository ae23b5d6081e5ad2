// engine.h - the line comparison engine of VARIX.
//
// The engine reads a source and a target file side by side, one line of each
// at a time, and hands the edit script that turns the source into the target
// to a sink, one script line at a time.  The script is stored data (the check-in
// tool keeps it as an older revision), so its commands and counts are exactly
// those of the algorithm below, line for line:
//
//   "./SKIP n"     copy the next n source lines
//   "./DELETE n"   pass over the next n source lines
//   "./INSERT n"   the next n script lines are text lines
//   "./INSERTEOF"  every remaining script line is a text line; the result ends there
//
// While the files agree the engine keeps one record and one line buffer per
// file.  When they differ it looks ahead in both files, alternately one line
// at a time, keeping per line read ahead only a `LineRec` (line number, byte
// position, 16-bit hash of the normalised text), until a run of `threshold`
// lines agrees on hashes; then it writes one change block, goes back to the
// start of the run and carries on.  Text lines are read again from the target
// by position.
//
// Invariants:
//  1. In step (no look-ahead) each file's one record is reused for every line;
//     `head` and `cand` are empty and the hash tables hold nothing.
//  2. While looking ahead, a file's records form a list from `head` (the line
//     that differed) to the current record; every record but one made at the
//     end of the file sits in exactly one bucket chain, in reading order.
//  3. A file's `cand` lags threshold-1 records behind its last record, so a run
//     tried from it never needs a line that has not been read.
//  4. After each change block every look-ahead record goes back to the pool.
//  5. Lines are re-read only at positions the stream itself gave, and a
//     failed read or seek stops the comparison: a file that cannot be read
//     is never taken to end where the failure struck.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "script/script_format.h"

namespace varix {

// Line bound "up to the end of the file": the largest 32-bit signed value.
constexpr int32_t TO_EOF = 0x7FFFFFFF;

// Line numbers and the script's counts are 32-bit signed numbers, and every
// line number stays below TO_EOF, the end record's (one past the last line)
// included.  A file of more lines cannot be carried by a script: refused.
constexpr int32_t kMaxLines = TO_EOF - 2;

// One read of a line: at most 511 bytes and the NUL, shared with the readers.
using script_format::kLineBuf;

// Hash buckets per file, one per value of the 16-bit line hash.  A run can
// only start at a record whose hash equals the candidate's (its first step
// compares the two hashes), so the walk of a bucket keyed by the whole hash
// visits exactly the records that could succeed, in reading order: the same
// agreement, in the same order, as a walk over a coarser bucket that passes
// over the records of other hashes, at a small fraction of its cost when
// the files differ widely.
constexpr int kBuckets = 65536;

// The input streams' buffer: the old tool gave each file a 4096-byte buffer.
constexpr size_t kStreamBuf = 4096;

// Resync threshold: the number of agreeing lines that ends a look-ahead.
constexpr int kMinThreshold = 1;
constexpr int kMaxThreshold = 64;
constexpr int kDefaultThreshold = 3;

// One line held by the engine.
struct LineRec {
  LineRec* next_line;  // following line of the same file (look-ahead list)
  LineRec* chain;      // next record with the same hash (its bucket), in reading order
  int32_t line_no;     // physical line number, the first line being 1
  int64_t pos;         // byte offset of the line's first byte; at the end, the
                       // offset where the end was met (a read from it finds nothing)
  uint16_t hash;       // line_hash of the normalised line; 0 at the end
};

struct Options {
  bool compress = false;  // -c: each run of white space becomes one space
  bool ignore = false;    // -i: white space removed, blank lines skipped
  bool trim = false;      // -t: leading and trailing white space removed
  int threshold = kDefaultThreshold;  // 1 to 64
  // Test seam: when not 0, the records alive at once are limited to this
  // many, and the next one is refused as if memory had run out.
  size_t record_limit = 0;
  // Test seam: when not 0, files of more lines than this are refused as if
  // they had more than kMaxLines.
  int32_t line_limit = 0;
};

// Where the script goes: one call per script line, without its line end.
struct ScriptSink {
  void* ctx;
  void (*put_line)(void* ctx, const char* text, size_t len);
};

enum class Outcome {
  done,                      // the comparison ran to its end
  out_of_memory_initialize,  // "VARIX: out of memory in initialize()"
  out_of_memory_read_line,   // "VARIX: out of memory in read_line()"
  unreadable,                // a read or a seek of `file` failed
  too_many_lines,            // `file` has more than kMaxLines lines
};

struct Result {
  Outcome outcome = Outcome::done;
  int file = -1;  // unreadable, too_many_lines: 0 the source, 1 the target
  // Bytes met in each file (0 source, 1 target) that other tools cannot
  // carry: a NUL (it ends a line's text here), and a 0x1A that more bytes
  // follow (the readers of scripts, reading as text, stop at it).  Every
  // byte of both files is read by a comparison that runs to its end.
  bool nul[2] = {false, false};
  bool ctrl_z_inside[2] = {false, false};
};

// Compares the two open streams, each from where it stands, and
// hands the script to `sink`.  When the comparison stops early (memory, a
// file that cannot be read or has too many lines) the lines handed over so
// far stay as they are; the caller decides what becomes of them.  Streams
// in byte mode compare the files' bytes; streams in text mode (-x) compare
// the texts as the appliers read them, lines counted as they count them.
Result compare_files(plat::InStream& source, plat::InStream& target, const Options& opt,
                     ScriptSink sink);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final
// exclusive-or) of the bytes up to the NUL; the table is built on first use.
uint16_t line_hash(const char* line);

// Normalises a NUL-terminated line in place for -t, then -c / -i.
void normalise_line(char* line, const Options& opt);

// Display form of a target line for the script (tabs past the first character
// to eight spaces, controls to ^X, 0x7F to ^?, no replacement that would make
// the line longer than 510 characters, trailing CR and LF removed; a NUL ends
// the line).  `out` holds at least kLineBuf bytes; returns the length.
size_t display_line(const char* raw, size_t raw_len, char* out);

}  // namespace varix
