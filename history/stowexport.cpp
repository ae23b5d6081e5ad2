// stowexport.cpp - placeholder
#include "history/history.h"
namespace history { int stowexport_run(int, char**) { return 2; } }
