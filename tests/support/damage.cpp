// damage.cpp - random damage to a copy of an Item File.
#include "tests/support/damage.h"

namespace tools_test {

namespace {
constexpr int kBlock = 512;
constexpr int kHead = 12;
}  // namespace

void put32(std::string* s, size_t at, int32_t v) {
  if (at + 4 > s->size()) return;
  for (int k = 0; k < 4; ++k) (*s)[at + k] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * k));
}

// One random piece of damage; `what` says which, for the failure report.
void damage_item_file(std::string* f, std::mt19937* rng, std::string* what) {
  auto pick = [&](uint32_t n) { return n == 0 ? 0u : static_cast<uint32_t>((*rng)() % n); };
  uint32_t blocks = static_cast<uint32_t>(f->size() / kBlock);
  uint32_t blk = 1 + pick(blocks > 1 ? blocks - 1 : 1);
  auto small_link = [&] { return static_cast<int32_t>(pick(blocks + 6)) - 3; };
  switch (pick(8)) {
    case 0: {  // a header field
      static const int fields[][2] = {{0, 1}, {2, 4}, {6, 2}, {8, 2}, {10, 4}};
      const int* fld = fields[pick(5)];
      for (int k = 0; k < fld[1]; ++k)
        if (pick(2)) (*f)[fld[0] + k] = static_cast<char>(pick(256));
      *what += " header@" + std::to_string(fld[0]);
      break;
    }
    case 1: {  // a link or state word
      int word = static_cast<int>(pick(3)) * 4;
      int32_t v = pick(4) == 0 ? static_cast<int32_t>((*rng)()) : small_link();
      put32(f, size_t{blk} * kBlock + word, v);
      *what += " link" + std::to_string(word) + "@" + std::to_string(blk) + "=" + std::to_string(v);
      break;
    }
    case 2:
    case 3: {  // names and lengths near the start of a payload
      size_t at = size_t{blk} * kBlock + kHead + pick(24);
      if (at < f->size()) (*f)[at] = static_cast<char>(pick(256));
      *what += " byte@" + std::to_string(at);
      break;
    }
    case 4: {  // anywhere in a payload
      size_t at = size_t{blk} * kBlock + kHead + pick(kBlock - kHead);
      if (at < f->size()) (*f)[at] ^= static_cast<char>(1 << pick(8));
      *what += " flip@" + std::to_string(at);
      break;
    }
    case 5: {  // truncated, at a block boundary or not
      size_t len = pick(2) ? size_t{pick(blocks)} * kBlock : pick(static_cast<uint32_t>(f->size()));
      f->resize(len);
      *what += " cut" + std::to_string(len);
      break;
    }
    case 6: {  // a length that is no multiple of 512
      f->append(1 + pick(511), '\x5A');
      *what += " tail";
      break;
    }
    case 7: {  // a chain that loops back onto itself or an earlier block
      int32_t to = static_cast<int32_t>(1 + pick(blk));
      put32(f, size_t{blk} * kBlock, to);
      *what += " loop" + std::to_string(blk) + "->" + std::to_string(to);
      break;
    }
  }
}

}  // namespace tools_test
