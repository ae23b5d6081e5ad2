// main_stowlog.cpp - the stowlog program.
#include "history/history.h"

int main(int argc, char** argv) { return history::run_tool("stowlog", history::stowlog_run, argc, argv); }
