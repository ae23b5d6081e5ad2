// main.cpp - the resizer program: everything happens in rebin_run.
#include <cstdio>
#include <new>

#include "rebin/rebin.h"

int main(int argc, char** argv) {
  // Memory refused anywhere ends the run with a message and status 1, as
  // every other failure does, never with an abort.
  try {
    return rebin_run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "\nERROR!!! - Not enough memory!\n");
    return 1;
  }
}
