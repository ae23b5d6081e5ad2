// script_reader.cpp - command recognition and counts of script lines.
#include "script/script_reader.h"

#include <cstring>
#include <limits>

namespace script {

namespace {

struct Prefix {
  const char* word;
  size_t len;
  Op op;
  bool counted;
};

// Tried in this order: "INSERTEOF" must come before "INSERT ", and anything
// after "INSERTEOF" is not looked at.
constexpr Prefix prefixes[] = {
    {"SKIP ", 5, Op::skip, true},
    {"DELETE ", 7, Op::erase, true},
    {"INSERTEOF", 9, Op::inserteof, false},
    {"INSERT ", 7, Op::insert, true},
};

}  // namespace

bool read_piece(plat::InStream& in, Line& line) {
  line.len = in.read_line(line.text, sizeof line.text);
  return line.len > 0;
}

void write_piece(plat::OutStream& out, const Line& line) { out.write(line.text, line.len); }

int32_t read_count(const char* p, size_t n) {
  const char* end = p + n;
  while (p < end && script_format::is_white(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Gathered as a magnitude in 64 bits and held at the edge of the 32-bit
  // range, so that any number of digits is safe.
  constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  if (negative) return static_cast<int32_t>(-value);  // -limit is still in range
  return static_cast<int32_t>(value < limit ? value : limit - 1);
}

Command parse_command(const Line& line) {
  if (line.len < 2 || line.text[0] != '.' || line.text[1] != '/') return {Op::text, 0};
  const char* word = line.text + 2;
  const size_t rest = line.len - 2;
  for (const Prefix& p : prefixes) {
    if (rest < p.len || std::memcmp(word, p.word, p.len) != 0) continue;
    int32_t count = p.counted ? read_count(word + p.len, rest - p.len) : 0;
    return {p.op, count};
  }
  return {Op::unknown, 0};
}

}  // namespace script
