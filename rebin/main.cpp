// main.cpp - the resizer program: everything happens in rebin_run.
#include "rebin/rebin.h"

int main(int argc, char** argv) { return rebin_run(argc, argv); }
