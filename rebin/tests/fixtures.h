// fixtures.h - small Item Files for the resizer's tests, built and read
// back through the item layer itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rebin_test {

using Items = std::vector<std::pair<std::string, std::string>>;  // name, data, in order of creation

// Creates an Item File with the given Modulo and Separation holding the
// items (created in order).  Aborts the test program on failure.
void make_item_file(const std::string& path, int modulo, int separation, const Items& items);

// Every item of the file, read back through find_itm, group by group in
// stream order: name -> data.  Modulo and Separation of the file too.
struct Contents {
  int modulo = 0;
  int separation = 0;
  int32_t nblocks = 0;
  std::map<std::string, std::string> items;
  int64_t records = 0;       // records met walking the groups (duplicates included)
  bool useless = false;      // some group's chain goes on past its end mark
};
Contents read_item_file(const std::string& path);

// A string of n bytes that varies with the seed (all 256 byte values).
std::string pattern(size_t n, unsigned seed);

}  // namespace rebin_test
