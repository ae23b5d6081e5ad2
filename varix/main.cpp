// main.cpp - the VARIX program.
#include "varix/varix.h"

int main(int argc, char** argv) { return varix_run(argc, argv); }
