// main_stowdiff.cpp - the stowdiff program.  Its statuses are diff's: memory
// refused is trouble, 2.
#include "history/history.h"

int main(int argc, char** argv) {
  const int status = history::run_tool("stowdiff", history::stowdiff_run, argc, argv);
  return status == history::kNoMemory ? 2 : status;
}
