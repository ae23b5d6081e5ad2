// main_stowget.cpp - the stowget program.
#include "history/history.h"

int main(int argc, char** argv) { return history::run_tool("stowget", history::stowget_run, argc, argv); }
