// text.cpp - the text-mode reading rule over bytes in memory.
#include "platform/text.h"

namespace plat {

std::string text_of(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t pos = 0;
  for (int c; (c = next_text_byte(bytes, &pos)) >= 0;) text.push_back(static_cast<char>(c));
  return text;
}

void make_text(std::string* bytes) {
  std::string& s = *bytes;
  size_t in = s.find_first_of("\r\x1A");
  if (in == std::string::npos) return;  // nothing to translate
  // The text is never longer than the bytes read so far: each byte is
  // written at or before the place it was read from.
  size_t out = in;
  for (int c; (c = next_text_byte(s, &in)) >= 0;) s[out++] = static_cast<char>(c);
  s.resize(out);
}

}  // namespace plat
