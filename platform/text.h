// text.h - the text-mode reading rule, for bytes held in memory.
//
// One rule for every text the tools read, on a stream (InStream in
// Mode::text) or in memory (here): a CR LF pair reads as LF, a lone CR
// stays, and a 0x1A byte (Ctrl+Z) ends the text for good.  No system
// call is made here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// Ctrl+Z: the byte that ends a text.
constexpr char kCtrlZ = '\x1A';

// The byte at *pos as a text-mode read gives it, *pos moved past what it
// took (both bytes of a CR LF); -1 at the end of the bytes or at a 0x1A,
// where *pos stays.
inline int next_text_byte(std::string_view bytes, size_t* pos) {
  size_t& at = *pos;
  if (at >= bytes.size()) return -1;
  const unsigned char c = static_cast<unsigned char>(bytes[at]);
  if (c == static_cast<unsigned char>(kCtrlZ)) return -1;
  ++at;
  if (c == '\r' && at < bytes.size() && bytes[at] == '\n') {
    ++at;
    return '\n';
  }
  return c;
}

// The whole text the bytes give when read as text.
std::string text_of(std::string_view bytes);
// The same, in place: the bytes become their text (a big file is not held
// twice).
void make_text(std::string* bytes);

}  // namespace plat
