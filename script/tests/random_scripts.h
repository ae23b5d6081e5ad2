// random_scripts.h - random texts and scripts for the script layer's
// property tests: texts with the bytes a text-mode reader treats apart, and
// scripts as the comparison tool writes them, now and then wrong.
#pragma once

#include <algorithm>
#include <random>
#include <string>

namespace script_testing {

// A line of the random texts: mostly plain, sometimes with the bytes a
// text-mode reader treats apart (CR, CR LF, CR CR LF, 0x1A), sometimes
// longer than a reader's piece, sometimes without its line feed.
inline std::string random_line(std::mt19937& rng) {
  static const char* const kOdd[] = {"\r", "\r\n", "\r\r\n", "\x1A", "\r\r", "\n"};
  std::uniform_int_distribution<int> pick(0, 99);
  std::string s;
  const int kind = pick(rng);
  size_t len = kind < 5 ? 505 + pick(rng) % 20 : (kind < 8 ? 1020 + pick(rng) % 8 : pick(rng) % 12);
  for (size_t i = 0; i < len; ++i) s.push_back(static_cast<char>('a' + pick(rng) % 26));
  if (pick(rng) < 6) s.insert(pick(rng) % (s.size() + 1), kOdd[pick(rng) % 6]);
  if (pick(rng) < 96) s += pick(rng) < 6 ? "\r\n" : "\n";
  return s;
}

inline std::string random_text(std::mt19937& rng, int lines) {
  std::string t;
  for (int i = 0; i < lines; ++i) t += random_line(rng);
  return t;
}

// A script as the comparison tool writes one, over a source of `lines`
// pieces, now and then wrong (counts past the end, an INSERT short of its
// lines, negative or huge counts, lines that are no command).
inline std::string random_script(std::mt19937& rng, long lines) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::string s;
  long left = lines;
  const bool wrong = pick(rng) < 10;
  while (left > 0 || pick(rng) < 30) {
    const int what = pick(rng);
    const long n = 1 + pick(rng) % 4;
    if (what < 40) {
      s += "./SKIP " + std::to_string(wrong ? n + 3 : std::min(n, left)) + "\n";
      left -= n;
    } else if (what < 60) {
      s += "./DELETE " + std::to_string(std::min(n, left)) + "\n";
      left -= n;
    } else if (what < 85) {
      const long k = 1 + pick(rng) % 3;
      s += "./INSERT " + std::to_string(wrong && pick(rng) < 20 ? k + 2 : k) + "\n";
      for (long i = 0; i < k; ++i) s += random_line(rng);
    } else if (what < 88) {
      s += "./INSERTEOF\n" + random_text(rng, pick(rng) % 3);
      break;
    } else if (what < 91) {
      s += wrong ? "./SKIP -4\n" : "./SKIP 0\n";
    } else if (what < 94) {
      s += wrong ? "./DELETE 99999999999\n" : "plain\n";
    } else {
      s += "./HUH 3\n";
    }
    if (left < 0) left = 0;
  }
  return s;
}

}  // namespace script_testing
