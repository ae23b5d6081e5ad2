// main.cpp - the MELDA program.
#include "appliers/melda/melda.h"

int main(int argc, char** argv) { return melda::run(argc, argv); }
