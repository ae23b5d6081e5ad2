// item_main.cpp - test and demonstration helper: an Item File's items.
//
//   stower_item FILE          the names of all items, one a line
//   stower_item FILE NAME     the body of the item NAME, as bytes, on standard output
//
// Reads through the Item File's one walker (project_items); changes nothing.
#include <cstdio>

#include "stower/testing/project_items.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: stower_item FILE [NAME]\n", stderr);
    return 1;
  }
  const auto items = stower_test::project_items(argv[1]);
  if (argc == 2) {
    for (const auto& entry : items) std::printf("%s\n", entry.first.c_str());
    return 0;
  }
  auto it = items.find(argv[2]);
  if (it == items.end()) {
    std::fprintf(stderr, "no item %s\n", argv[2]);
    return 1;
  }
  std::fwrite(it->second.data(), 1, it->second.size(), stdout);
  return 0;
}
