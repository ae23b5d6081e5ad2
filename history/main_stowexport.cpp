// main_stowexport.cpp - the stowexport program.
#include "history/history.h"

int main(int argc, char** argv) { return history::run_tool("stowexport", history::stowexport_run, argc, argv); }
