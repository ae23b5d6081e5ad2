// main_stowcheck.cpp - the stowcheck program.
#include "history/history.h"

int main(int argc, char** argv) { return history::run_tool("stowcheck", history::stowcheck_run, argc, argv); }
