// platform_detail.h - what the platform's own source files share; not for
// the layers above.
#pragma once

#include <cstddef>

namespace plat::detail {

void note_error(int e);      // keeps the system's error for last_error()
void reset_safety_faults();  // part of reset_faults()

// Copies between a file view and memory: false, instead of SIGBUS, when
// the file no longer holds the view's bytes (cut short by another
// program).  guard_views() installs the guard once, at the first view.
void guard_views();
bool guarded_copy(void* dst, const void* src, size_t n);
// The same for `count` pieces of `piece` bytes, `stride` bytes apart at
// the source, put back to back at dst.
bool guarded_gather(void* dst, const void* src, size_t piece, size_t stride, size_t count);

}  // namespace plat::detail
