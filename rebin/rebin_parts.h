// rebin_parts.h - what the report and the resize share inside the resizer.
#pragma once

#include <cstdint>
#include <string>

#include "itemfile/itemfile.h"

// Everything the resize needs from the report.
struct ResizeJob {
  std::string source;    // the path the file was opened under
  std::string target;    // where the file really lies: source, or where its symbolic links lead
  std::string scratch;   // the target's path with ".$$$"
  int16_t modulo = 0;    // the new Modulo
  bool list = false;     // -i: name each item as it is copied
};

// True when something other than a directory stands at the scratch path
// (a FIFO, a device or a dangling symbolic link included); nothing there
// is opened.
bool scratch_exists(const std::string& scratch);
// The three lines that refuse an existing scratch file.
void say_scratch_exists(const std::string& scratch);
// The line for a file that another program holds.
void say_in_use(const std::string& path);
// Rebuilds the file (the source is closed by now).  The exit code.
int rebin_resize(const ResizeJob& job);
