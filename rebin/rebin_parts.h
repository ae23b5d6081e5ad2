// rebin_parts.h - what the report and the resize share inside the resizer.
#pragma once

#include <cstdint>
#include <string>

#include "itemfile/itemfile.h"

// Everything the resize needs from the report.
struct ResizeJob {
  std::string source;    // the path the file was opened under
  std::string scratch;   // the same path with ".$$$"
  int16_t modulo = 0;    // the new Modulo
  bool list = false;     // -i: name each item as it is copied
};

// True when something under the scratch path can be opened for reading.
bool scratch_exists(const std::string& scratch);
// Rebuilds the file (the source is closed by now).  The exit code.
int rebin_resize(const ResizeJob& job);
