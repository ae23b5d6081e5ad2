// history.h - the four history tools, each a run(argc, argv) that returns
// its exit status (every main is one call), and what they share: their
// statuses, messages and the opening of a Project File for reading.  They
// read a Project File only through the Project File layer (project/).
#pragma once

#include <cstdint>
#include <string>

#include "project/project.h"

namespace history {

int stowlog_run(int argc, char** argv);
int stowget_run(int argc, char** argv);
int stowcheck_run(int argc, char** argv);
int stowexport_run(int argc, char** argv);

using project::FileRecord;
using project::Project;
using project::Read;
using project::Rebuild;
using project::rebuild;
using project::revision_text;
using project::version_name;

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

// "M.N" or, with allow_r, "M.N.R": plain decimal numbers (an optional
// minus sign) that fit 16 bits, nothing else.  R is -1 when not given.
bool parse_revision(const std::string& s, bool allow_r, int16_t* m, int16_t* n, int16_t* r);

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

// A tool's whole run, as its main calls it: memory refused anywhere ends it
// with "PROGRAM: not enough memory" and status 7, never with an abort.
int run_tool(const char* program, int (*run)(int, char**), int argc, char** argv);

}  // namespace history
