// melda.h - MELDA, the script file merge utility.
//
//   melda scriptfile sourcefile destfile
//
// Applies a script file written by VARIX to its source (VARIX's first
// file) and writes the result, VARIX's second file, to destfile.  The
// command line, the opening of the files and the exit statuses are those
// of applier_run.h.  The source is read once, forward only; one line is
// held at a time.
#pragma once

#include "platform/platform.h"

namespace melda {

// The command loop:
//   SKIP n       copy the next n source lines;
//   DELETE n     pass over the next n source lines;
//   INSERT n     copy the next n script lines (whatever they hold);
//   INSERTEOF    copy every remaining script line, and no more source;
//   anything else: nothing.
// Counts that run past the end of the source or of the script stop there
// and the next command is carried out; counts of 0 or less do nothing.
// Unless INSERTEOF was met, the rest of the source is copied at the end.
// Every line is written exactly as read, its own line end included.
void apply_script(plat::InStream& script, plat::InStream& source, plat::OutStream& dest);

// The whole program; returns the exit status.
int run(int argc, char** argv);

}  // namespace melda
