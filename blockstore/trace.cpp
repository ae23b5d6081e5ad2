// trace.cpp - the allocation trace and the trace heap it walks.
//
// Invariants of the trace heap:
//  1. Every block ever handed out stays in the list from `g_head`, linked
//     both ways: e->next->prev == e, and the first entry's prev is none.
//  2. Each entry starts with kGuardHead and its data is followed by
//     kGuardTail; in_use is 0 or 1.  Anything else is damage.
//  3. The walk follows a link only to an entry the allocator itself made,
//     and reads a tail guard only at the size it recorded, so a damaged
//     heap is reported, never followed into wild memory.
#include "blockstore/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/platform.h"

namespace {

constexpr uint32_t kGuardHead = 0x48454150;  // "HEAP": in front of every entry
constexpr uint32_t kGuardTail = 0x54524143;  // "TRAC": right behind every entry's data
constexpr size_t kMessageSize = 256;         // a line with both texts appended stays under 200
const char* const kLogName = "diagfree.log";

struct TrcEntry {
  uint32_t guard;
  uint32_t in_use;
  TrcEntry* prev;
  TrcEntry* next;
  size_t size;       // usable bytes of data
};
// The data follows the entry's fields, aligned for any object.
constexpr size_t kEntryHead =
    (sizeof(TrcEntry) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

unsigned char* data_of(const TrcEntry* e) {
  return reinterpret_cast<unsigned char*>(const_cast<TrcEntry*>(e)) + kEntryHead;
}

struct TraceState {
  int32_t counter = 0;
  char message[kMessageSize] = {};
  TrcEntry* head = nullptr;
  TrcEntry* tail = nullptr;
  // Every entry the allocator created, with its true size: the walk trusts
  // neither a link nor a size it reads from the heap itself.
  std::unordered_map<const TrcEntry*, size_t> made;
};

// Never destroyed: releases at program exit still find the heap.
TraceState& ts() {
  static TraceState* s = new TraceState;
  return *s;
}

uint32_t tail_guard(const TrcEntry* e) {
  uint32_t g;
  std::memcpy(&g, data_of(e) + e->size, sizeof g);
  return g;
}

void set_tail_guard(TrcEntry* e) { std::memcpy(data_of(e) + e->size, &kGuardTail, sizeof kGuardTail); }

TrcEntry* entry_of(const void* p) {
  if (!p) return nullptr;
  auto* e = reinterpret_cast<const TrcEntry*>(static_cast<const unsigned char*>(p) - kEntryHead);
  return ts().made.count(e) ? const_cast<TrcEntry*>(e) : nullptr;
}

void* heap_alloc(size_t size) {
  TraceState& s = ts();
  // Reuse a released entry that fits; a damaged list is not followed.
  for (TrcEntry* e = s.head; e && s.made.count(e); e = e->next)
    if (e->guard == kGuardHead && e->in_use == 0 && e->size == s.made.at(e) && e->size >= size) {
      e->in_use = 1;
      return data_of(e);
    }
  size_t total = kEntryHead + size + sizeof(uint32_t);
  auto* e = static_cast<TrcEntry*>(std::malloc(total));
  if (!e) return nullptr;
  e->guard = kGuardHead;
  e->in_use = 1;
  e->size = size;
  e->next = nullptr;
  e->prev = s.tail;
  if (s.tail)
    s.tail->next = e;
  else
    s.head = e;
  s.tail = e;
  set_tail_guard(e);
  s.made.emplace(e, size);
  return data_of(e);
}

void heap_free(void* p) {
  if (TrcEntry* e = entry_of(p)) e->in_use = 0;
}

void append(const char* fmt, const void* p, size_t size) {
  char* m = ts().message;
  size_t len = std::strlen(m);
  std::snprintf(m + len, kMessageSize - len, fmt, p, static_cast<int>(size),
                static_cast<unsigned>(size));
}

}  // namespace

int32_t& trc_counter() { return ts().counter; }

void trc_reset_for_test() { ts().counter = 0; }

size_t trc_entry_size(const void* p) {
  TrcEntry* e = entry_of(p);
  return e ? e->size : 0;
}

void* trc_alloc(const char* unit, int line, size_t size, bool refuse) {
  void* p = refuse ? nullptr : heap_alloc(size);
  if (ts().counter != -1) {
    std::snprintf(ts().message, kMessageSize, "ALOC: [%p] {%12s:%-4d}", p, unit, line);
    trc_check(p);
  }
  return p;
}

void trc_free(const char* unit, int line, void* p) {
  if (ts().counter != -1)
    std::snprintf(ts().message, kMessageSize, "FREE: [%p] {%12s:%-4d}", p, unit, line);
  if (p) heap_free(p);
  trc_check(p);
}

void trc_check(const void* p) {
  TraceState& s = ts();
  if (s.counter == -1) return;
  if (s.counter == 0 && !plat::get_env("DIAGFREE")) {
    s.counter = -1;
    return;
  }
  size_t noted = std::strlen(s.message);

  // Walk the heap from its start; report the entry looked for, and stop
  // at the first damage.
  const TrcEntry* e = s.head;
  if (e && (e->guard != kGuardHead || e->prev != nullptr)) {
    append(": ERROR - Bad start of heap at %p of size %d [%04X]", data_of(e), e->size);
    e = nullptr;
  }
  while (e) {
    if (e->guard != kGuardHead || e->in_use > 1 || e->size != s.made.at(e) ||
        tail_guard(e) != kGuardTail) {
      append(": ERROR - Bad node in heap at %p of size %d [%04X]", data_of(e), e->size);
      break;
    }
    if (data_of(e) == p) {
      char* m = s.message;
      size_t len = std::strlen(m);
      std::snprintf(m + len, kMessageSize - len, ": %s sz=%d", e->in_use ? "Aloc" : "Free",
                    static_cast<int>(e->size));
    }
    const TrcEntry* n = e->next;
    if (n && (!s.made.count(n) || n->prev != e)) {
      append(": ERROR - Bad pointer to heap at %p of size %d [%04X]", data_of(e), e->size);
      break;
    }
    e = n;
  }

  if (std::strlen(s.message) == noted) return;
  plat::OutStream log;
  if (!log.open(kLogName, plat::OutStream::How::append, kMessageSize + 16)) return;
  ++s.counter;
  char number[16];
  std::snprintf(number, sizeof number, "%08ld> ", static_cast<long>(s.counter));
  log.put(number);
  log.put(s.message);
  log.put('\n');
  log.close();
}
