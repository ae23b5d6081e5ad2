// main_stowdiff.cpp - the stowdiff program.
#include "history/history.h"

int main(int argc, char** argv) { return history::stowdiff_run(argc, argv); }
