// itm_check.cpp - the whole-file check and shared test helpers.

#include "itemfile/tests/itm_check.h"

#include <cstdio>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "blockstore/testing/check_file.h"
#include "itemfile/itemfile.h"
#include "platform/testing/run_program.h"

using namespace blkfmt;

namespace {

constexpr int kPay = kPayloadSize;

// Formats `what` with up to two long arguments into a 160-byte buffer; snprintf cuts longer text,
// and a format that uses one argument simply ignores `b`.
std::string fmt(const char* what, long a, long b = 0) {
  char line[160];
  std::snprintf(line, sizeof line, what, a, b);
  return line;
}

}  // namespace

// Reducing after every byte keeps r below modulo, so r * 10 + c never nears the 64-bit limit. For
// example, "ab" with modulo 3 gives 97 % 3 = 1, then (1 * 10 + 98) % 3 = 0.
int32_t model_hash(const std::string& name, int modulo) {
  // Long division of the base-10 number digit by digit, in 64 bits.
  int64_t r = 0;
  for (unsigned char c : name) r = (r * 10 + c) % modulo;
  return static_cast<int32_t>(r);
}

ItemFileReport check_item_file(const std::string& path) {
  ItemFileReport rep;
  const std::string bytes = plat_test::read_file(path);
  const auto* f = reinterpret_cast<const uint8_t*>(bytes.data());
  // A file shorter than one block, or with a partial last block, is rejected before any header
  // field is read.
  if (bytes.size() < static_cast<size_t>(kBlockSize) || bytes.size() % kBlockSize != 0) {
    rep.error = fmt("file length %ld is not a whole number of blocks", static_cast<long>(bytes.size()));
    return rep;
  }
  const int modulo = load_i16(f + kHdrModulo);
  const int sep = load_i16(f + kHdrSeparation);
  // Modulo and separation must be positive, because they decide where every group chain starts.
  if (f[kHdrKind] != 1 || modulo < 1 || sep < 1) {
    rep.error = "block 0 is not a grouped header";
    return rep;
  }
  // Links, states and the accounting of every block: the block store's check.
  rep.error = check_blk_file(path, group_heads(modulo, sep));
  if (!rep.error.empty()) return rep;
  // This walk has no loop guard, unlike chain_from, so it relies on check_blk_file having already
  // passed the links.
  const int32_t freehead = load_i32(f + kHdrFreehead);
  auto block = [&](int32_t n) { return f + static_cast<size_t>(n) * kBlockSize; };
  auto walk = [&](int32_t first) {
    std::vector<int32_t> out;
    for (int32_t cur = first; cur != 0; cur = blk_next(block(cur))) out.push_back(cur);
    return out;
  };

  for (int g = 0; g < modulo; ++g) {
    // Group g's chain starts at block g * sep + 1. With sep 2, group 0 starts at block 1 and group
    // 1 at block 3.
    const std::vector<int32_t> chain = walk(g * sep + 1);
    rep.used_blocks += static_cast<int32_t>(chain.size());
    std::string s;
    // Joining the payloads into one string lets a record that crosses a block boundary be parsed
    // as contiguous bytes.
    for (int32_t b : chain) s.append(reinterpret_cast<const char*>(payload(block(b))), kPay);
    size_t at = 0;
    while (at < s.size() && s[at] != 0) {
      std::string name;
      for (;;) {
        if (at >= s.size()) {
          rep.error = fmt("group %ld: a name runs past the chain", g);
          return rep;
        }
        auto c = static_cast<unsigned char>(s[at++]);
        // The low 7 bits carry a character and bit 7 marks the name's last byte. A lone 0x80 ends
        // a name without adding a character, while a 0x00 byte is an error.
        if ((c & 0x7F) != 0) name.push_back(static_cast<char>(c & 0x7F));
        else if (c != 0x80) {
          rep.error = fmt("group %ld: a 0 byte inside a name at %ld", g, static_cast<long>(at - 1));
          return rep;
        }
        if (c & 0x80) break;
      }
      // An empty name, which comes from a lone 0x80, is rejected here along with names of 500 or
      // more characters.
      if (name.empty() || name.size() >= 500) {
        rep.error = fmt("group %ld: a name of %ld characters", g, static_cast<long>(name.size()));
        return rep;
      }
      if (model_hash(name, modulo) != g) {
        rep.error = "name '" + name + "' stands in the wrong group";
        return rep;
      }
      if (at + 4 > s.size()) {
        rep.error = fmt("group %ld: a length field runs past the chain", g);
        return rep;
      }
      int32_t len = load_i32(reinterpret_cast<const uint8_t*>(s.data()) + at);
      at += 4;
      if (len < 0 || at + static_cast<size_t>(len) > s.size()) {
        rep.error = fmt("group %ld: length %ld runs past the chain", g, len);
        return rep;
      }
      // Items hold names from every group checked so far, so a name repeated in any group fails
      // here.
      if (!rep.items.emplace(name, s.substr(at, len)).second) {
        rep.error = "name '" + name + "' occurs twice";
        return rep;
      }
      at += len;
    }
    // A stream that ends without a 0 byte has no end mark.
    if (at >= s.size()) {
      rep.error = fmt("group %ld has no end mark", g);
      return rep;
    }
    // This counts the blocks after the one holding the end mark. A chain of 3 blocks with the end
    // mark at byte 700 and kPay 500 gives 3 - 1 - 1 = 1, which passes only when sep is at least 2.
    const long behind = static_cast<long>(chain.size()) - 1 - static_cast<long>(at / kPay);
    if (behind > sep - 1) {
      rep.error = fmt("group %ld keeps %ld blocks behind its end mark", g, behind);
      return rep;
    }
  }
  rep.free_blocks = static_cast<int32_t>(walk(freehead).size());
  return rep;
}

std::string fresh_item_layer(const std::string& what) {
  blk_reset_for_test();
  itm_reset_for_test();
  set_blkpolicy(BlkPolicy::roomy());
  set_blklimit(50);
  return plat_test::make_temp_dir(what);
}

int make_item_file(const std::string& path, int modulo, int separation) {
  BlkHeader t;
  t.kind = 1;
  t.modulo = static_cast<int16_t>(modulo);
  t.separation = static_cast<int16_t>(separation);
  // Returns -1 unless crea_blk reports 1; otherwise it returns whatever open_blk_rw gives.
  if (crea_blk(path.c_str(), &t) != 1) return -1;
  return open_blk_rw(path.c_str());
}

std::vector<int32_t> chain_from(int handle, int32_t first) {
  std::vector<int32_t> out;
  // The cap of 100,000 blocks stops the loop on a chain that links back on itself.
  for (int32_t b = first; b != 0 && out.size() < 100000; b = blk_next(get_blk(handle, b)))
    out.push_back(b);
  return out;
}

std::string group_stream(int handle, int32_t group) {
  std::string s;
  for (int32_t b : chain_from(handle, group_start(handle, group)))
    s.append(reinterpret_cast<const char*>(payload(get_blk(handle, b))), kPay);
  return s;
}

std::vector<int32_t> free_chain(int handle) { return chain_from(handle, blk_hdr(handle)->freehead); }

std::string record_bytes(const std::string& name, const std::string& data) {
  // An empty name becomes the single byte 0x80, and any other name gets bit 7 set on its last
  // byte. For example, "ab" is stored as 'a' followed by 'b' | 0x80, then the 4-byte length and
  // the data.
  std::string r = name.empty() ? std::string(1, '\x80') : name;
  r.back() = static_cast<char>(r.back() | 0x80);
  uint8_t len[4];
  store_i32(len, static_cast<int32_t>(data.size()));
  r.append(reinterpret_cast<const char*>(len), 4);
  return r + data;
}

void put_item(int handle, const std::string& name, const std::string& data) {
  ITEMPOS p;
  // The return values of open_itm, writ_itm and clos_itm are not checked.
  open_itm(handle, &p, name.c_str());
  writ_itm(&p, data.data(), static_cast<int32_t>(data.size()));
  clos_itm(&p);
}

bool get_item(int handle, const std::string& name, std::string* data) {
  ITEMPOS p;
  if (find_itm(handle, &p, name.c_str()) != 1) return false;
  // The buffer is sized from the length that find_itm left in p, so exactly the item's data is
  // read.
  data->assign(p.length, '\0');
  read_itm(&p, data->data(), p.length);
  return true;
}
