// script_reader.h - reading a script file, as MELDA and PEEKVARIX both do.
//
// A script file is a text file of command lines and text lines, written by
// VARIX.  Its readers take it line by line in text mode (CR LF arrives as
// LF, a 0x1A byte ends the file), each line a piece of at most 511 bytes,
// so a longer physical line counts as several lines.
//
// A line read while no text lines are owed is a command line only when it
// begins with "./".  The command word is found by comparing what follows
// with four prefixes, in this order, the first match deciding:
//     "SKIP "   "DELETE "   "INSERTEOF"   "INSERT "
// The count starts right after the blank: leading white space, an optional
// sign and the decimal digits up to the first other character; no digits
// read as 0.  It is a 32-bit signed number; a count too large for it reads
// as the largest (or, negative, the smallest) value, so it is never
// undefined.  Nothing is rejected and nothing is reported: a line that is
// no command is simply passed over by the tools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "script/script_format.h"

namespace script {

// 511 characters of a line and its terminating NUL: the line pieces of the
// comparison tool and of both appliers, which must count lines alike.
constexpr size_t line_buffer = script_format::kLineBuf;

// Every stream of the appliers is fully buffered with 32760 bytes, the
// largest buffer the tools were built with (just under 32 KB).
constexpr size_t stream_buffer = 32760;

// One line piece as read: `len` bytes (a NUL inside the line included),
// followed by a terminating NUL.
struct Line {
  char text[line_buffer];
  size_t len = 0;
};

// Reads the next piece of at most 511 bytes, up to and including a line
// feed.  False at the end of the file (nothing read), and after a read
// error, which the stream's failed() tells apart.
bool read_piece(plat::InStream& in, Line& line);

// Writes the piece exactly as it was read, with its own line end (or none).
void write_piece(plat::OutStream& out, const Line& line);

enum class Op {
  text,       // does not begin with "./": a text line, or a line passed over
  unknown,    // begins with "./" but names no command
  skip,       // "./SKIP n"
  erase,      // "./DELETE n"
  inserteof,  // "./INSERTEOF"
  insert,     // "./INSERT n"
};

struct Command {
  Op op = Op::text;
  int32_t count = 0;  // SKIP, DELETE and INSERT only; 0 or less does nothing
};

// What the line says when read as a command line.
Command parse_command(const Line& line);

// The count at p (n bytes available), by the rules above.
int32_t read_count(const char* p, size_t n);

}  // namespace script
