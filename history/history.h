// history.h - the four history tools, each a run(argc, argv) that returns
// its exit status; every main is one call.
#pragma once

namespace history {

int stowlog_run(int argc, char** argv);
int stowget_run(int argc, char** argv);
int stowcheck_run(int argc, char** argv);
int stowexport_run(int argc, char** argv);

}  // namespace history
