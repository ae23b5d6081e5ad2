// rebin.h - the Item File resizer.
//
//   rebin [-e pathname] [-m xx] [-r [-i]] filename
//
// Every run opens one Item File read-only, walks all of its groups and
// reports how many items and bytes it holds, how many blocks those need
// and how well the blocks are used; then it recommends a Modulo or, with
// -m, shows how the items would spread over the groups of that Modulo.
// With -r it rebuilds the file with the new Modulo through a scratch file
// beside it (the same path with the extension ".$$$") and, once that is
// complete on the disk, renames it over the source in one step.  The report
// goes to standard output, complaints to standard error.
//
// A file whose chains do not account for every block (check_itm_chains)
// is damaged: no figures, no resize, the findings on standard error.
//
// Exit codes: 0 after the usage text, after a report, after a successful
// resize; 1 after every error (a damaged file included), after an aborted
// resize and when the report could not be written.  A fatal error of the
// block store (unreadable block, chain that ends early or loops) ends the
// program with exit code 1; the source file is never written, and an
// incomplete scratch file is removed.
#pragma once

#include <cstdint>
#include <string>

// The whole program: parses argv, reports, resizes.  Returns the exit code
// (the block store's fatal errors end the process with exit code 1).
int rebin_run(int argc, char** argv);

// ---- The pieces, for tests ------------------------------------------------

// The scratch file's path for an opened path: the extension (after the last
// "." of the last component) replaced by ".$$$", or ".$$$" appended when the
// last component has none.  The first character is never examined.  False
// when a "$" stands after the last "." or anywhere in a last component
// without "." (the scratch name could then equal the file itself).
bool rebin_scratch_name(const std::string& path, std::string* scratch);

// The value of -m as the old C library's atoi gave it in 16 bits: leading
// blanks and tabs skipped, an optional sign, decimal digits, wrapping at 16
// bits; 0 when there is no number.
int16_t rebin_atoi16(const char* s);

// The Modulo recommended for a file holding `bytes` bytes in `items` items:
// one group per item when the average item reaches 300 bytes, else enough
// groups to fill each block to about 450 bytes; then odd, and not a multiple
// of 5.  Held to 1..32767, the Modulo a header can hold.
int16_t rebin_recommend(int64_t bytes, int64_t items);
