// piece_text.h - a text held as line pieces of the texts it was made from,
// for rebuilding a chain of revisions: each script applied to it costs the
// length of the script and the number of places it changes, not the length
// of the text.
//
// The text is a list of runs, each run some consecutive line pieces of one
// kept text (the text the chain started from, or a script's INSERT lines).
// Applying a script gives byte for byte what apply_in_memory gives on the
// whole text: when the pieces would not read back as the same pieces (a
// piece without its line feed followed by another, a CR before a LF where
// two runs meet, a kept text with a CR LF left in it after reading), the
// text is put together and read again, as the applier would read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/apply_memory.h"

namespace script {

// A copy shares the kept texts: it costs its runs, not its bytes.
class PieceText {
 public:
  // Starts from a whole text, bytes as they stand in the file; str() gives
  // them back unchanged until a script is applied.
  void assign(std::string bytes);

  // Applies the script to the text as apply_in_memory(script, str(),
  // shortfall) would, the text replaced by the result.
  void apply(std::string script, ApplyShortfall* shortfall);

  // The text's bytes.
  std::string str() const;
  void append_to(std::string* out) const;

 private:
  struct Kept {
    std::string bytes;                    // as read in text mode (the original too, for the start)
    std::vector<std::string_view> lines;  // the pieces of `bytes` as a reader cuts them
    bool clean = true;                    // `bytes` holds no CR LF: it reads back as itself
    bool live = false;                    // marked while let_go runs
  };
  struct Run {
    uint32_t kept;   // index in kept_
    uint32_t first;  // its first piece
    uint32_t count;  // pieces, at least one
  };

  uint32_t keep(std::string bytes, bool read_as_text);
  void add_run(std::vector<Run>* runs, Run run, bool* stable) const;
  void let_go();

  std::vector<std::shared_ptr<Kept>> kept_;  // shared with copies
  std::vector<Run> runs_;
  // The starting bytes, while no script has been applied, when reading
  // them changed them (a CR LF, a 0x1A); str() gives them, not the pieces.
  std::string original_;
  bool use_original_ = false;
  size_t live_after_ = 0;  // kept texts after the last letting go
};

}  // namespace script
