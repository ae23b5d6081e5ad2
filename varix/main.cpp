// main.cpp - the VARIX program.
#include <cstdio>
#include <new>

#include "varix/varix.h"

int main(int argc, char** argv) {
  // Memory refused outside the comparison's own checks ends the run as
  // they do (exit 4), never with an abort; no script is left half written.
  try {
    return varix_run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("VARIX: out of memory\n", stderr);
    return 4;
  }
}
