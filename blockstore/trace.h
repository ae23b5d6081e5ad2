// trace.h - the allocation trace (BlkPolicy::traced_memory).
//
// Every memory request and release of the block store's own goes through
// trc_alloc and trc_free.  When the environment holds DIAGFREE (any value)
// each of them looks the address up in a walk over the trace heap and
// appends a numbered line to diagfree.log in the current directory:
//
//   00000001> ALOC: [0x5581c0] {open_blk.cpp:57  }: Aloc sz=560
//
// telling which source unit and line asked, whether the heap holds the
// address as allocated ("Aloc") or released ("Free") and its size, and any
// damage the walk found.  Without DIAGFREE the trace switches itself off at
// its first use and costs one test per call from then on.
//
// The trace heap is an allocator of our own: every block it hands out is
// kept, with guard words in front and behind, in one doubly linked list.
// Released blocks stay in the list, marked free, and are reused by later
// requests they fit.  A broken guard or link is the damage the walk reports.
#pragma once

#include <cstddef>
#include <cstdint>

// Requests size bytes; nullptr when memory is refused (the caller handles
// that).  `refuse` makes the request fail as a refusal would (test seam).
void* trc_alloc(const char* unit, int line, size_t size, bool refuse = false);
// Gives the memory back; nullptr is not released but still traced.
void trc_free(const char* unit, int line, void* p);
// The heap look-up and log writer behind both: appends to the message
// being built and writes the line when there is something to tell.
void trc_check(const void* p);

// The trace counter: -1 off, 0 undecided or on with no line written yet,
// n > 0 on with n lines written in this run.
int32_t& trc_counter();

// Test support.
void trc_reset_for_test();           // counter back to 0 (undecided)
size_t trc_entry_size(const void* p);  // usable size of a trace-heap block, 0 if not one
