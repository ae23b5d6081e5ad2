// main.cpp - the PEEKVARIX program.
#include "appliers/peekvarix/peekvarix.h"

int main(int argc, char** argv) { return peekvarix::run(argc, argv); }
