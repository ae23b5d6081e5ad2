// history.h - the four history tools, each a run(argc, argv) that returns
// its exit status; every main is one call.
#pragma once

namespace history {

int stowlog_run(int argc, char** argv);
int stowget_run(int argc, char** argv);
int stowcheck_run(int argc, char** argv);
int stowexport_run(int argc, char** argv);

// A tool's whole run, as its main calls it: memory refused anywhere ends it
// with "PROGRAM: not enough memory" and status 7, never with an abort.
int run_tool(const char* program, int (*run)(int, char**), int argc, char** argv);

}  // namespace history
