// script_format.h - the edit script layer's ground: what the writer of
// script files (VARIX) and their readers (MELDA, PEEKVARIX, and the
// Project File's rebuilding) must agree on, so that they count the same
// lines and read the same white space.
//
// The layer, in the order a caller needs it: these terms; the reader of a
// script file's lines and commands (script_reader.h); a script applied to
// a text in memory, and the exact script that turns one text into another
// (apply_memory.h).
//
// A line is what one read of at most 511 bytes, up to and including a line
// feed, yields: the old tools' 512-byte line buffer less its terminating
// NUL.  A longer physical line counts as several lines, in every tool alike.
#pragma once

#include <cstddef>

namespace script_format {

// One read of a line: at most 511 bytes and the NUL.
inline constexpr size_t kLineBuf = 512;

// White space, for the comparison's normalisation and for the blanks before
// a command's count: space, tab, line feed, vertical tab, form feed and
// carriage return (the C library's isspace in the "C" locale, without its
// dependence on the locale).
constexpr bool is_white(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace script_format
