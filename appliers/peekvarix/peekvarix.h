// peekvarix.h - PEEKVARIX, the difference listing.
//
//   peekvarix scriptfile sourcefile listingfile
//
// Reads a script file and its source as MELDA does, but writes a listing
// for a person to read instead of the target: the source lines that the
// script removes, marked "< ", and the lines that it adds, marked "> ".
// The command line, the opening of the files and the exit statuses are
// those of applier_run.h.
//
// The listing: the legend line
//     < = Version on disk; > = Version checked in
// then, for each DELETE, an empty line and the removed lines; for each
// INSERT or INSERTEOF a header line and the added lines.  The header is 40
// hyphens right after a DELETE and an empty line otherwise, so a change
// that replaces lines shows as one group.  Unchanged lines, line numbers
// and the source left after the last command are not listed.
#pragma once

#include "platform/platform.h"

namespace peekvarix {

// The command loop, which remembers the previous command (none, SKIP,
// DELETE, INSERT; none at the start):
//   SKIP n       pass over n source lines;                  previous SKIP
//   DELETE n     "\n", then "< " and each of n source lines; previous DELETE
//   INSERT n     header, then "> " and each of n script lines; previous INSERT
//   INSERTEOF    header, then "> " and every remaining script line; the end
//   a line not beginning with "./": previous none
//   a "./" line naming no command: nothing, previous unchanged
// Counts of 0 or less do nothing beyond the header lines.  Lines are
// written exactly as read, their own line ends included.
void apply_script(plat::InStream& script, plat::InStream& source, plat::OutStream& dest);

// The whole program; returns the exit status.
int run(int argc, char** argv);

}  // namespace peekvarix
