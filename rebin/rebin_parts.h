// rebin_parts.h - what the report and the resize share inside the resizer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "itemfile/itemfile.h"

// Everything the resize needs from the report.
struct ResizeJob {
  std::string source;    // the path the file was opened under
  std::string target;    // where the file really lies: source, or where its symbolic links lead
  std::string scratch;   // the target's path with ".$$$"
  int16_t modulo = 0;    // the new Modulo
  int64_t items = 0;     // items the report counted: the total the progress shows
  bool list = false;     // -i: name each item as it is copied
  int source_handle = -1;  // the report's opening of the file, still open and locked: the copy reads it
};

// What the copy shows of itself while standard error is a terminal: one
// line, "Copying item N of M", rewritten in place as N grows (whenever the
// percentage changes, so at most about a hundred times) and erased again,
// spaces over it and the cursor back at its start, before any other output
// and at the end: the screen is left as it was.  Not shown: nothing is
// written at all.
class CopyProgress {
 public:
  CopyProgress(std::FILE* out, bool shown, int64_t total) : out_(out), shown_(shown), total_(total) {}
  ~CopyProgress() { erase_line(); }
  CopyProgress(const CopyProgress&) = delete;
  CopyProgress& operator=(const CopyProgress&) = delete;
  void step(int64_t done);  // `done` items of the total dealt with
  void erase_line();        // erases the line, when one is shown
  bool shown() const { return shown_; }

 private:
  std::FILE* out_;
  bool shown_;
  int64_t total_;
  int64_t shown_percent_ = -1;
  int width_ = 0;  // characters of the line on the screen; 0: none
};

// True when something other than a directory stands at the scratch path
// (a FIFO, a device or a dangling symbolic link included); nothing there
// is opened.
bool scratch_exists(const std::string& scratch);
// The three lines that refuse an existing scratch file.
void say_scratch_exists(const std::string& scratch);
// The line for a file that another program holds.
void say_in_use(const std::string& path);
// Rebuilds the file from the source the report read, which it closes.
// The exit code.
int rebin_resize(const ResizeJob& job);
