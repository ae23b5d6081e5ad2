// applier_run.h - the frame that MELDA and PEEKVARIX share.
//
// Both tools take the command line  TOOL scriptfile sourcefile destfile
// (further arguments ignored) and run the same steps:
//   0. a first argument "--help" or "--version" is answered on standard
//      output (plat::answer_standard_switch), exit 0;
//   1. fewer than three arguments: the usage text on standard error, exit 1;
//   2. the break handler is installed (a break changes nothing); if it
//      cannot be: "Could not set Ctrl+C handler in TOOL.  Please report
//      this to the author!", exit 250;
//   3. the script, the source and the destination are opened in that
//      order, all in text mode with 32760-byte buffers; the first that
//      fails ends the run with "TOOL: Unable to open script file \"NAME\" -
//      Abort!" (exit 2), "... open source file ..." (exit 3) or "... create
//      destination file ..." (exit 4), so a missing script or source never
//      creates the destination; a destination that names the script or the
//      source file (by any name) cannot be created either, so neither is
//      emptied before it is read; a script, source or destination that is
//      no regular file (a FIFO, a device) is refused the same way, before
//      it is opened, so the tool never waits on a pipe;
//   4. the tool's own command loop;
//   5. the three files are closed (script, source, destination), exit 0.
// The destination is written beside its name and replaces it only at the
// close, complete (see plat::OutStream, How::replace): a run that fails or
// is killed leaves an existing destination as it was.
// A destination that could not be written in full (a full disk) is not
// passed off as a complete run: "TOOL: Unable to write destination file
// \"NAME\" - Abort!" and exit 4.  Nor is a file that could not be read to
// its end (a read error): "TOOL: Unable to read script file \"NAME\" -
// Abort!" (exit 2) or "... read source file ..." (exit 3), and the
// destination is left as it was.
// Memory refused anywhere in the run ends it with "TOOL: Out of memory -
// Abort!" and exit 5, the destination left as it was.
// Reading that stopped at a 0x1A byte inside the script or the source
// (text mode: the rest of the file is not read) is told on standard error,
// "TOOL: Reading stopped at a Ctrl+Z byte inside script file \"NAME\" -
// Warning!" (or "source file"), and the exit status stays as it is.
#pragma once

#include <span>

#include "platform/platform.h"

namespace applier {

// Exit statuses of both tools.
enum Status : int {
  done = 0,
  usage_shown = 1,
  no_script = 2,       // not opened, or not read to its end
  no_source = 3,       // not opened, or not read to its end
  no_destination = 4,  // not created, or not written in full
  no_memory = 5,       // memory refused: "TOOL: Out of memory - Abort!"
  no_break_handler = 250,
};

struct Tool {
  const char* name;                    // "MELDA", as the messages name it
  std::span<const char* const> usage;  // the usage text, one entry per line
  void (*apply)(plat::InStream& script, plat::InStream& source, plat::OutStream& dest);
};

int run_applier(const Tool& tool, int argc, char** argv);

}  // namespace applier
