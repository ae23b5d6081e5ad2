// itm_check.h - the whole-file check of an Item File.
//
// What a sound Item File always holds, and what the check verifies:
//  1. The header is a grouped header whose block count is the file's
//     length in whole blocks, with room for every group's first block.
//  2. Every data block lies on exactly one chain: a group's chain (from
//     its first block, g x Separation + 1) or the free chain (from the
//     header's free head).  No chain leaves the file, meets itself or
//     meets another chain; each block's back link names the block before
//     it (0 for a first block); blocks of a group are in use (state 0),
//     blocks of the free chain are free (state -1).
//  3. A group's stream is whole records, each a name (bit 7 on its last
//     byte), a 4-byte length of at least 0 and that many data bytes, ended
//     by the 0x00 end mark, all inside the group's chain; every name is
//     unique in its group and hashes to it.  Behind the block of the end
//     mark stand at most Separation - 1 blocks (spares from creation).
// Points 1 and 2 are the chain check every tool shares (check_itm_chains,
// whose findings become faults here); point 3 is walked only on groups
// whose chain is whole.  The check never ends the program: it works on
// the blocks the file really holds, follows no link it has not checked, and
// describes what it finds.  A group whose chain or stream fails marks the
// group unsound: its records are not to be walked or looked up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ItmFileFault {
  int32_t group = -1;   // the group concerned; -1 for the header, the free chain, a lost block
  int32_t block = 0;    // the block concerned; 0 for none
  std::string what;     // one line, without a line end
};

struct ItmCheck {
  std::vector<ItmFileFault> faults;
  std::vector<bool> group_sound;  // one per group: chain and stream whole
  int64_t items = 0;              // records found in sound groups
  int32_t blocks = 0;             // whole blocks the file holds, block 0 included
};

// Checks the open Item File.  A file opened as a plain block file (no
// grouped header) gets one fault and no groups.
void itm_check_file(int handle, ItmCheck* out);

// True when the item `name` would be looked up in a sound group.
bool itm_name_checked(const ItmCheck& check, int handle, const char* name);
