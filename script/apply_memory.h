// apply_memory.h - a script applied to a text held in memory, exactly as
// MELDA applies a script file to a source file.
//
// Both the script and the text are bytes as they would stand in files;
// they are read as MELDA reads its files: in text mode (CR LF arrives as
// LF, a lone CR stays, a 0x1A byte ends the text), in line pieces of at
// most 511 bytes, commands recognised by the script reader's own rules.
// So what apply_in_memory gives is byte for byte what MELDA would write,
// and a check-in tool can test a script before it keeps it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "script/script_reader.h"

namespace script {

// Line pieces of bytes in memory, read like a text-mode input stream.
class TextPieces {
 public:
  explicit TextPieces(std::string_view bytes) : bytes_(bytes) {}
  // The next piece (at most 511 bytes, up to and including a line feed);
  // false at the end (nothing read).
  bool next(Line& line);

 private:
  std::string_view bytes_;
  size_t pos_ = 0;  // stays on a 0x1A, so the text ends there for good
};

// The number of line pieces the text holds as an applier reads it.
long count_pieces(std::string_view text);

// The length of the line piece that begins a text already read in text
// mode: at most 511 bytes, up to and including a line feed; 0 for an empty
// text.  Nothing is translated again.
size_t piece_length(std::string_view text);

// The result of applying the script to the source, as MELDA writes it.
std::string apply_in_memory(std::string_view script, std::string_view source);

// Whether applying the script to the source gives `target` byte for byte:
// always apply_in_memory(script, source) == target, but the result is
// never built.  Each line piece the applier would write is compared, as it
// comes, with the next bytes of the target, and the first piece that
// differs (or runs past the target's end) ends the check, so checking a
// script against a big text costs no memory beside the two texts.
bool applies_to(std::string_view script, std::string_view source, std::string_view target);

// How many lines a script takes out of its source (its DELETEs) and puts
// in (the text lines of its INSERTs and of an INSERTEOF), read as
// apply_in_memory reads it.  For a stored reverse delta these are the
// lines the newer revision added and took out, the other way round.
struct ScriptTally {
  long deleted = 0;
  long inserted = 0;
};
ScriptTally tally_script(std::string_view script);

// What MELDA passes over in silence, for readers that check a stored
// script: a SKIP or DELETE that asked for more source lines than were
// left, an INSERT whose text lines the script did not hold.
struct ApplyShortfall {
  bool source_short = false;
  bool script_short = false;
};
// The same result; `shortfall` tells whether the script fitted its source.
std::string apply_in_memory(std::string_view script, std::string_view source,
                            ApplyShortfall* shortfall);

// Rewrites the text lines of a script with the exact lines of its target:
// the lines of an INSERT become the next lines of the target, the lines
// after an INSERTEOF the rest of the target; a SKIP passes over as many
// target lines as it copies.  Command lines stay as they are.  This undoes
// the display form (tabs expanded, control characters as ^X) in which the
// comparison tool writes inserted lines.  The target is a text as a reader
// in text mode gave it, cut into pieces as that reader cut it and not
// translated again.  Each line is written so that a
// reader in text mode gets it back: a LF that follows a CR in the target
// (a CR CR LF as the file had it) goes into the script as CR LF.  False
// (and `out` unusable) when the target runs out of lines before the
// script's INSERT lines do.  The caller checks the result by applying it.
bool exact_text_lines(std::string_view script, std::string_view target, std::string* out);

// The script that turns `source` into `target` byte for byte, checked by
// applying it as MELDA would: `source` is read as MELDA reads its source,
// `target` is the text the result must be (a text as a text-mode reader
// gives it: no 0x1A, and no CR LF pair but one from a CR CR LF).
// Tried in turn: `tool_script` itself, else the same
// with the target's exact lines (exact_text_lines), else the script that
// deletes the whole source and inserts the whole target.  Each is checked
// with applies_to, so no rebuilt text is ever held beside the two.  False
// when none rebuilds the target (`script` then holds the last one tried).
bool exact_script(std::string_view tool_script, std::string_view source, std::string_view target,
                  std::string* script);

}  // namespace script
