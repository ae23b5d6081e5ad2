// varix.h - the VARIX program: command line, files and the script output.
//
//   varix [switches] file1 [file2]
//
// Compares file1 (the source) with file2 (the target) and writes the script
// that turns the source into the target (see engine.h) to standard output or
// to the -o file.  Switches and names are taken from left to right; each file
// is opened as its name is met, and the first error ends the program.
//
//   -c  -i  -t       white-space normalisation before comparing
//   -r=lines         resync threshold, clamped to 1..64; no "=" gives 3
//   -o=file          script to file; an unusable name (one that cannot be
//                    created, or one of the files named to compare) falls
//                    back to stdout.  The file is written beside its name and
//                    replaces it when complete (plat::OutStream, How::replace):
//                    nothing named by -o changes before the command line is
//                    accepted and both inputs are open
//   -x               exact script: both files read as text, as the
//                    appliers read them, lines compared as they are, and
//                    the text lines the target's own (script::exact_script),
//                    so that MELDA rebuilds file2 byte for byte
//   -e -n -q -w      accepted, without effect
//   -? -h, or "?..." the usage text, status 2
//
// A second name that cannot be opened is tried as a directory holding a file
// of file1's base name.  With one name, file2 is a backup copy: file1's name
// up to its first "." with ".bak", else the file of that base name in
// "c:\brief\backup".
//
// Both inputs must be regular files: lines are read again by position.  A
// pipe, a FIFO or a device is refused, a failed read or seek ends the run
// without a script, and so does a file of more lines than a script's 32-bit
// counts can carry.  NUL bytes, and 0x1A bytes before a file's end, which
// the appliers cannot carry, are compared all the same and warned of.
//
// Exit status: 0 the comparison ran to its end (whether or not the files
// differ); 2 misuse, or a file that cannot be opened, is not a regular file,
// cannot be read or has too many lines; 4 out of memory; 250 the break
// handler cannot be installed.  All messages go to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Runs the program as the command line gives it; returns the exit status.
int varix_run(int argc, char** argv);

namespace varix {

// Joins the directory `dir` and the base name of `file` (the part after its
// last "/" or "\") with one "/" unless `dir` already ends in "/" or "\".
// `dir` counts as a directory when it is an existing directory or ends in
// ":", "\" or "/"; otherwise nothing is joined and false is returned.
bool join_path(std::string& dir, const std::string& file);

// The first backup candidate: `file` up to its first "." and ".bak".
std::string backup_name(const std::string& file);

// Number after the first "=" of a switch argument, as the old tool read it:
// leading white space, optional sign, digits up to the first other character;
// no digits give 0.  The value saturates instead of overflowing.
long switch_number(const char* text);

// Test seam: when not 0, every run of varix_run limits the look-ahead records
// alive at once to this many, as if memory ran out past them.
size_t& record_limit_seam();

// Test seam: when not 0, every run of varix_run refuses files of more lines
// than this, as if they had more than the script's counts can carry.
int32_t& line_limit_seam();

}  // namespace varix
