// sums.cpp - checksums of stored texts: CRC-32C and the "*sums*" companion.
#include <algorithm>
#include <array>
#include <cstring>

#include "project/records.h"

namespace records {

namespace {

// Eight tables: table[0] is the byte-at-a-time table of the reflected
// Castagnoli polynomial; table[k][b] is table[0][b] pushed through k more
// zero bytes, so eight bytes are folded in one step.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Fills t[0][b] by shifting b right eight times and XORing in the reflected Castagnoli polynomial
// whenever a 1 bit drops off, the byte-at-a-time CRC step.
Tables make_tables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][b] = c;
  }
  // Each t[k][b] is t[k-1][b] carried through one more zero byte: its low byte indexes t[0] and
  // the rest shifts down eight bits, so t[7] carries a byte through seven following bytes.
  for (uint32_t b = 0; b < 256; ++b)
    for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

// The tables are built once, on the first call, and every later text_sum shares them.
const Tables& tables() {
  static const Tables t = make_tables();
  return t;
}

}  // namespace

uint32_t text_sum(std::string_view text) {
  const Tables& t = tables();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  uint32_t c = 0xFFFFFFFFu;
  while (n >= 8) {
    // Little-endian by construction, whatever the machine's order.
    const uint32_t lo = c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    const uint32_t hi = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    // The running CRC is folded only into the first four bytes (lo). The first byte still has
    // seven bytes after it in this step, so it goes through t[7]; the eighth byte goes through
    // t[0].
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return ~c;
}

std::string sums_key(std::string_view file, int m, int n) {
  // For example, "*rev*MAIN.C*1.2" loses its 5-byte prefix and becomes "*sums*MAIN.C*1.2".
  return kSumsPrefix + revision_list_key(file, m, n).substr(5);  // the list's key less "*rev*"
}

// The revision comes first, then the CRC, both low byte first. Revision 258 is stored as 02 01.
std::string encode_sum(int16_t revision, std::string_view text) {
  std::string entry;
  put16(&entry, revision);
  put32(&entry, text_sum(text));
  return entry;
}

// Whole entries are decoded even when a tail is left over, and on failure sums keeps them, sorted.
// The duplicate check comes before the tail check, so a body with both faults reports the
// duplicate.
bool decode_sums(std::string_view body, std::vector<Sum>* sums, std::string* why) {
  sums->clear();
  const size_t whole = body.size() / kSumSize;
  sums->reserve(whole);
  for (size_t i = 0; i < whole; ++i) {
    const char* e = body.data() + i * kSumSize;
    sums->push_back(Sum{get16(e + kSumRevision), get32(e + kSumCrc)});
  }
  auto by_revision = [](const Sum& a, const Sum& b) { return a.revision < b.revision; };
  // Sorting puts any repeated revision next to its twin, where adjacent_find finds it, and gives
  // find_sum the order its binary search needs.
  std::stable_sort(sums->begin(), sums->end(), by_revision);
  auto twice = std::adjacent_find(sums->begin(), sums->end(),
                                  [](const Sum& a, const Sum& b) { return a.revision == b.revision; });
  if (twice != sums->end()) {
    *why = "names revision " + std::to_string(twice->revision) + " twice";
    return false;
  }
  if (body.size() % kSumSize != 0) {
    *why = "ends in part of an entry";
    return false;
  }
  return true;
}

const Sum* find_sum(const std::vector<Sum>& sums, int16_t r) {
  // lower_bound gives a right answer only when sums is ordered by revision, as decode_sums leaves
  // it.
  auto it = std::lower_bound(sums.begin(), sums.end(), r,
                             [](const Sum& s, int16_t rev) { return s.revision < rev; });
  return it != sums.end() && it->revision == r ? &*it : nullptr;
}

}  // namespace records
