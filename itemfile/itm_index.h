// itm_index.h - look-ups that walk each group at most once.
//
// A run that reads many items of a file without changing it in between
// (the check-in's first look at every member, the history tools) finds
// them through an index: a look-up walks its name's group only as far as
// no earlier look-up has walked it, noting every item it passes, so each
// group is walked at most once however many items are read, and a long
// group costs no more than a short one.  The positions noted are good only
// while the file is not changed; a change through this layer empties the
// index in use for that file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "itemfile/itemfile.h"

class ItmIndex {
 public:
  explicit ItmIndex(int handle = -1) : handle_(handle) {}
  int handle() const { return handle_; }
  // Another file (-1: none); everything noted is forgotten.
  void reset(int handle);
  // As find_itm: 1 found, the record on the first data byte (length set,
  // position 0); 0 not found, the record on the group's end mark in raw
  // use; -1 a name find_itm refuses or a handle that is no open Item File.
  int find(const char* name, ITEMPOS* pos);
  // Forgets every position noted (the file has changed).
  void forget() {
    if (groups_.empty()) return;
    std::vector<Group>().swap(groups_);
    std::string().swap(names_);
  }

 private:
  // An item passed: its name (in names_) and its first data byte.
  struct Noted {
    uint64_t hash;
    uint32_t name_at;
    uint32_t name_size;
    ITEMPOS pos;
  };
  struct Group {
    GroupWalk walk;  // how far look-ups have walked the group
    bool started = false;
    bool done = false;
    ITEMPOS end;                // the end mark, once done
    std::vector<Noted> items;   // in stored order: of two items of one name, the first is found
  };
  bool noted(const Group& g, uint64_t hash, const char* name, size_t size, ITEMPOS* pos) const;
  int handle_;
  std::vector<Group> groups_;  // by group number, made at the first look-up
  std::string names_;          // the names noted, back to back
};

// While in scope, find_itm on the index's file answers through it (one at
// a time; a scope inside another puts the outer one back at its end).
class ItmIndexScope {
 public:
  explicit ItmIndexScope(int handle);
  ~ItmIndexScope();
  ItmIndexScope(const ItmIndexScope&) = delete;
  ItmIndexScope& operator=(const ItmIndexScope&) = delete;

 private:
  ItmIndex index_;
  ItmIndex* outer_;
};
