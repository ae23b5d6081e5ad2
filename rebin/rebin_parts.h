// rebin_parts.h - what the report and the resize share inside the resizer.
#pragma once

#include <cstdint>
#include <string>

#include "itemfile/itemfile.h"

// A walk over the items of one group, as the report and the copy make it.
// A damaged file cannot make it run away: a stored length below 0, or a
// group stream longer than all the payload bytes of the file (nblocks x 500,
// so the chain must loop), ends the program through the block store's fatal
// zero_blk, exit code 1 (the item layer's rule, itm_stream_bound).
struct GroupWalk {
  ITEMPOS pos;          // addresses the next record, or the data after walk_item
  int64_t walked = 0;   // stream bytes of this group passed so far
  int64_t limit = 0;    // payload bytes of the whole file
  int64_t name_chars = 0;  // characters of the last name read, whether or not all fitted
};

// Puts the walk at the first byte of the group's stream.
void walk_group(GroupWalk* w, int handle, int32_t group);
// At a record: reads its name into name (size bytes, NUL-terminated; a
// longer name is cut, and name_chars tells) and its data length, leaves the
// position at the first data byte and returns true.
// At the end mark: returns false, the position on the end mark.
bool walk_item(GroupWalk* w, char* name, int size, int32_t* length);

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
