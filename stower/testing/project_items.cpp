// project_items.cpp - the items of an Item File through walk_group/walk_item.
#include "stower/testing/project_items.h"

#include <cstdio>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"

namespace stower_test {

Items project_items(const std::string& path) {
  Items items;
  int h = open_blk(path.c_str(), BlkMode::read_only);
  if (h < 0) return items;
  const BlkHeader* hdr = blk_hdr(h);
  // Groups are numbered 0 to modulo-1, so a modulo of zero or less walks no group at all.
  for (int32_t group = 0; hdr->modulo > 0 && group < hdr->modulo; ++group) {
    GroupWalk w;
    walk_group(&w, h, group);
    char name[kItemNameMax];
    int32_t length = 0;
    while (walk_item(&w, name, sizeof name, &length)) {
      std::string body(static_cast<size_t>(length), '\0');
      // The body is read from the walker's current position once walk_item has given its length; a
      // zero length skips the read and leaves an empty body.
      if (length > 0) read_itm(&w.pos, body.data(), length);
      // A name seen again in a later group overwrites the body stored earlier.
      items[name] = body;
    }
  }
  clos_blk(h);
  return items;
}

std::string describe(const Items& items) {
  std::string s;
  for (const auto& [name, body] : items) {
    s += name + " = ";
    for (unsigned char c : body) {
      // Bytes 0x20 to 0x7E are copied as they are; any other byte becomes \xHH, so a newline (byte
      // 10) becomes \x0A.
      if (c >= 0x20 && c < 0x7F) {
        s += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        s += hex;
      }
    }
    s += "\n";
  }
  return s;
}

}  // namespace stower_test
