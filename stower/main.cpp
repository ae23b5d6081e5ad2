// main.cpp - the STOWER program.
#include "stower/stower.h"

int main(int argc, char** argv) { return stower::run(argc, argv); }
