// unified_diff.h - the differences between two texts in the unified format.
//
// This is a view for people (and for `patch`), not a stored script: the
// edit script of engine.h stays the one format kept in a Project File.  Two
// texts, each a list of lines, are compared line by line, and the changes
// are written as `diff -u` writes them:
//
//   --- OLD-LABEL
//   +++ NEW-LABEL
//   @@ -l,s +l,s @@
//    a line both texts have (context)
//   -a line only the old text has
//   +a line only the new text has
//   \ No newline at end of file
//
// A range `l,s` names the first line (from 1) and the number of lines; a
// range of one line is written `l` alone, an empty range `l,0` with l the
// line before it (0 at the start of the text).  Changes whose contexts meet
// or overlap (at most 2 x context unchanged lines between them) share one
// hunk.  A last line without a line end differs from the same text with one,
// and the marker line follows it wherever it is written.  Equal texts give
// nothing at all, not even the two label lines.
//
// The comparison finds a shortest edit script (fewest lines deleted plus
// inserted) by the O(ND) method with the linear-space split in the middle:
// time grows with the length of the texts times the number of differences,
// memory with the length alone.  Lines found in only one of the texts are
// set aside first (they can only be deleted or inserted).  When a split
// costs more than `cost_limit` steps the best split reached so far is taken
// instead: the result is still correct, possibly longer than the shortest,
// and texts that differ throughout cannot take quadratic time.  A run of
// lines only added (or only taken out) is shown as late as the same lines
// after it allow: a function added after a like one shows as added after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varix {

// A text as lines.  Each line is kept without its line end ('\n'); a CR
// before it stays in the line, so texts compare byte for byte.
struct DiffText {
  std::vector<std::string_view> lines;
  bool last_line_ended = true;  // false: the last line has no '\n' after it
};

// Splits bytes at each '\n'.  The views point into `bytes`, which must
// outlive the result.  An empty text has no lines.
DiffText split_lines(std::string_view bytes);

// One change: old lines [old_begin, old_end) become new lines
// [new_begin, new_end) (counted from 0; either range may be empty).
struct LineChange {
  size_t old_begin, old_end;
  size_t new_begin, new_end;
};

struct DiffOptions {
  size_t context = 3;     // unchanged lines written around each change (-U N)
  size_t cost_limit = 0;  // 0: chosen from the texts' length (about the square
                          // root of it, at least 4096); tests set small ones
};

// What a comparison cost; for tests and measurements.
struct DiffStats {
  uint64_t steps = 0;     // diagonals extended, summed over every split
  uint64_t compares = 0;  // pairs of lines compared
};

// The changes that turn `old_text` into `new_text`, in order, none empty,
// never two touching.  Empty when the texts are equal.
std::vector<LineChange> compare_texts(const DiffText& old_text, const DiffText& new_text,
                                      const DiffOptions& options = {}, DiffStats* stats = nullptr);

// Where the unified text goes, piece by piece.
struct DiffSink {
  void* ctx;
  void (*write)(void* ctx, const char* data, size_t len);
};

// Compares the texts and writes their differences in the unified format,
// the labels as given (e.g. "a.c\t1.0.3" and "a.c\t(working file)").
// Returns true when the texts differ (something was written), false when
// they are equal (nothing was written).
bool write_unified_diff(const DiffText& old_text, const DiffText& new_text,
                        std::string_view old_label, std::string_view new_label,
                        const DiffOptions& options, DiffSink sink, DiffStats* stats = nullptr);

// The same, into a string (empty when the texts are equal).
std::string unified_diff(const DiffText& old_text, const DiffText& new_text,
                         std::string_view old_label, std::string_view new_label,
                         const DiffOptions& options = {});

}  // namespace varix
