// itm_index.cpp - look-ups that walk each group at most once.
#include "itemfile/itm_index.h"

#include <cstring>

#include "blockstore/blockstore.h"
#include "itemfile/itm_state.h"

namespace {

// FNV-1a over the name's bytes: a look-up compares names only where the
// hashes agree.
uint64_t name_hash(const char* p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  return h;
}

}  // namespace

// Sets the handle before forgetting, so the next find walks the new file's groups from their first
// block.
void ItmIndex::reset(int handle) {
  handle_ = handle;
  forget();
}

// The hash and size tests keep most names from being compared byte by byte against names_.
bool ItmIndex::noted(const Group& g, uint64_t hash, const char* name, size_t size, ITEMPOS* pos) const {
  for (const Noted& n : g.items) {
    if (n.hash == hash && n.name_size == size && names_.compare(n.name_at, size, name, size) == 0) {
      *pos = n.pos;
      return true;
    }
  }
  return false;
}

int ItmIndex::find(const char* name, ITEMPOS* pos) {
  if (!itm::valid_name(name)) return -1;
  const BlkHeader* hdr = itm::item_file(handle_);
  if (!hdr) return -1;
  // One Group per group number, made at the first look-up after reset or forget.
  if (groups_.empty()) groups_.resize(static_cast<size_t>(hdr->modulo));
  const int32_t group = hash_itm(name, hdr->modulo);
  Group& g = groups_[static_cast<size_t>(group)];
  const size_t size = std::strlen(name);
  const uint64_t hash = name_hash(name, size);
  // Items already passed are answered from the notes without touching the file.
  if (noted(g, hash, name, size, pos)) return 1;
  if (g.done) {
    *pos = g.end;
    return 0;
  }
  // The walk starts once; later look-ups go on from where the last one stopped.
  if (!g.started) {
    walk_group(&g.walk, handle_, group);
    g.started = true;
  }
  char stored[kItemNameMax];
  int32_t length = 0;
  while (walk_item(&g.walk, stored, sizeof stored, &length)) {
    // Taken before walk_pass moves the walk over the data.
    ITEMPOS at = g.walk.pos;  // the first data byte, length set, position 0
    walk_pass(&g.walk);
    if (g.walk.record.name_chars >= static_cast<int64_t>(sizeof stored)) continue;  // no name a look-up gives
    // Moves an offset at the payload's end onto the next block, so the noted position addresses
    // its byte directly.
    norm_pos(&at);
    const size_t n = static_cast<size_t>(g.walk.record.name_chars);
    const uint64_t h = name_hash(stored, n);
    g.items.push_back(Noted{h, static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(n), at});
    names_.append(stored, n);
    if (h == hash && n == size && std::memcmp(stored, name, n) == 0) {
      *pos = at;
      return 1;
    }
  }
  // Every item is noted now, so each later miss in this group returns the end mark at once.
  g.done = true;
  g.end = g.walk.pos;  // the end mark, in raw use
  *pos = g.end;
  return 0;
}

// The scope's index replaces the one in use, which the destructor puts back.
ItmIndexScope::ItmIndexScope(int handle) : index_(handle), outer_(itm::state.index) {
  itm::state.index = &index_;
}

ItmIndexScope::~ItmIndexScope() { itm::state.index = outer_; }
