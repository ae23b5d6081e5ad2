// itm_check.h - test support: the whole-file check of a closed Item File,
// and small helpers shared by the Item File tests.
//
// The check reads the file's bytes from disk on its own (no block store,
// no item layer) and verifies:
//   - the block store's check (check_blk_file): sound links, states, and
//     every data block on exactly one chain, a group's or the free chain;
//   - each group's stream parses into records and one end mark, every name
//     is 1..499 characters of 0x01..0x7F, hashes to that group and occurs
//     once in the file; no length runs past the chain;
//   - behind the block that holds the end mark stand at most Separation - 1
//     blocks (a group's spare blocks from creation, kept until its first
//     pack).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ItemFileReport {
  std::string error;                          // empty when the file is sound
  std::map<std::string, std::string> items;   // name -> data
  int32_t used_blocks = 0;                    // blocks on group chains
  int32_t free_blocks = 0;                    // blocks on the free chain
};
ItemFileReport check_item_file(const std::string& path);

// Group of a name, computed apart from the layer: the name read as a
// base-10 number whose digits are the byte values, mod Modulo.
int32_t model_hash(const std::string& name, int modulo);

// A clean start for a test of the layer: the block store and the item
// layer reset, the roomy policy with a cache of 50 blocks, and a fresh
// folder named after `what`, returned.
std::string fresh_item_layer(const std::string& what);

// Creates a grouped block file and opens it for reading and writing.
int make_item_file(const std::string& path, int modulo, int separation);

// Through the block cache of an open file: a chain's blocks from `first`,
// a group's stream (its chain's payloads), the free chain.
std::vector<int32_t> chain_from(int handle, int32_t first);
std::string group_stream(int handle, int32_t group);
std::vector<int32_t> free_chain(int handle);

// One stored record: name (bit 7 on the last byte), 4-byte length, data.
std::string record_bytes(const std::string& name, const std::string& data);

// Whole-item conveniences over the layer.
void put_item(int handle, const std::string& name, const std::string& data);
bool get_item(int handle, const std::string& name, std::string* data);
