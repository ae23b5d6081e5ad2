// run_tool.cpp - the frame every history tool's main runs in.
#include <new>

#include "history/history.h"

namespace history {

int run_tool(const char* program, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    complain(program, "not enough memory");
    return kNoMemory;
  }
}

}  // namespace history
