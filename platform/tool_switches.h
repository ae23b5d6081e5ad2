// tool_switches.h - the two switches every program of the tool set answers.
//
// A program whose first argument is "--help" writes its usage text to
// standard output; one whose first argument is "--version" writes one line,
// its name and the tool set's version ("varix (stower tools) 1.0.0").
// Either ends the run with status 0, whatever follows on the command line.
// An answer that standard output did not take (a full disk, a closed pipe)
// is not passed off as given: "NAME: standard output could not be written"
// on standard error, and the program's own status for that.  Any other
// command line is the program's own, as it always was (a file named
// "--help" is still reached as "./--help").
//
// Unlike the rest of platform/, this part writes: it speaks for the program.
#pragma once

#include <string_view>

namespace plat {

// The tool set's version, one for every program: the project's version in
// the build.
const char* tools_version();

// Answers argv[1] when it is "--help" or "--version".  Returns -1 when it
// is neither (nothing written), else the status to end the run with: 0, or
// `not_written` when standard output did not take the answer.  `name` is
// the program's name as typed on a command line ("melda").
int answer_standard_switch(int argc, char** argv, const char* name, std::string_view usage, int not_written);

}  // namespace plat
