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

}  // namespace plat
