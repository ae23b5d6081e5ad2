// platform_detail.h - what the platform's own source files share; not for
// the layers above.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::detail {

void note_error(int e);      // keeps the system's error for last_error()
int fail(int e);             // note_error(e), then -1
bool fault_hits(int& countdown);  // counts one kind of call down; true when this call must fail
void reset_safety_faults();  // part of reset_faults()

// Copies between a file view and memory: false, instead of SIGBUS, when
// the file no longer holds the view's bytes (cut short by another
// program).  guard_views() installs the guard once, at the first view.
void guard_views();
bool guarded_copy(void* dst, const void* src, size_t n);
// The same for `count` pieces of `piece` bytes, `stride` bytes apart at
// the source, put back to back at dst.
bool guarded_gather(void* dst, const void* src, size_t piece, size_t stride, size_t count);

// The fault layer's notes (fault_layer.cpp), made by this layer's own
// file calls before the change itself, after its crash_point().
void note_write(int fd, int64_t offset, size_t n);  // offset -1: the descriptor's position
void note_truncate(int fd, int64_t length);
void note_sync(int fd);
void note_created(const char* path);
void note_remove(const char* path);
void note_rename(const char* from, const char* to);
void note_dir_sync(const char* path);
bool disk_full();  // this write fails as on a full disk
// The power cut itself, at the crash (crash_point).
void power_loss();

}  // namespace plat::detail
