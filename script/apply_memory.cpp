// apply_memory.cpp - MELDA's command loop over bytes in memory.
#include "script/apply_memory.h"

#include <cstring>

#include "platform/text.h"

namespace script {

bool TextPieces::next(Line& line) {
  size_t n = 0;
  while (n < line_buffer - 1) {
    int c = plat::next_text_byte(bytes_, &pos_);
    if (c < 0) break;
    line.text[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line.text[n] = '\0';
  line.len = n;
  return n > 0;
}

long count_pieces(std::string_view text) {
  TextPieces in(text);
  Line line;
  long n = 0;
  while (in.next(line)) ++n;
  return n;
}

size_t piece_length(std::string_view text) {
  const size_t room = text.size() < line_buffer - 1 ? text.size() : line_buffer - 1;
  const void* lf = std::memchr(text.data(), '\n', room);
  return lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1 : room;
}

namespace {
void append(std::string* out, const Line& line) { out->append(line.text, line.len); }

// Appends text to a script so that a text-mode reader gives it back: a LF
// that would follow a CR (in the text, or at the end of the script so
// far) goes in as CR LF, which the reader turns into the LF alone.
void append_text(std::string* out, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\n' && !out->empty() && out->back() == '\r') out->push_back('\r');
    out->push_back(p[i]);
  }
}
void append_text(std::string* out, const Line& line) { append_text(out, line.text, line.len); }

// The next line piece of a text that has been read already: cut as the
// reader cut it (at most 511 bytes, up to and including a LF), nothing
// translated again.
bool next_text_piece(std::string_view text, size_t* pos, Line* line) {
  const size_t n = *pos < text.size() ? piece_length(text.substr(*pos)) : 0;
  std::memcpy(line->text, text.data() + *pos, n);
  *pos += n;
  line->text[n] = '\0';
  line->len = n;
  return n > 0;
}
}  // namespace

namespace {
// MELDA's command loop: each line piece of the result, in order, goes to
// put(piece), which returns false to stop the loop there (what remains is
// then neither read nor told).  False when put stopped it.
template <class Put>
bool apply_pieces(std::string_view script_bytes, std::string_view source_bytes, ApplyShortfall* shortfall,
                  Put&& put) {
  *shortfall = ApplyShortfall{};
  TextPieces script(script_bytes), source(source_bytes);
  Line line, src;
  bool inserteof = false;
  while (!inserteof && script.next(line)) {
    const Command cmd = parse_command(line);
    switch (cmd.op) {
      case Op::skip:
        for (int32_t i = 0; i < cmd.count; ++i) {
          if (!source.next(src)) {
            shortfall->source_short = true;
            break;
          }
          if (!put(src)) return false;
        }
        break;
      case Op::erase:
        for (int32_t i = 0; i < cmd.count; ++i)
          if (!source.next(src)) {
            shortfall->source_short = true;
            break;
          }
        break;
      case Op::insert:
        for (int32_t i = 0; i < cmd.count; ++i) {
          if (!script.next(line)) {
            shortfall->script_short = true;
            break;
          }
          if (!put(line)) return false;
        }
        break;
      case Op::inserteof:
        while (script.next(line))
          if (!put(line)) return false;
        inserteof = true;
        break;
      case Op::text:
      case Op::unknown:
        break;
    }
  }
  if (!inserteof)
    while (source.next(src))
      if (!put(src)) return false;
  return true;
}
}  // namespace

std::string apply_in_memory(std::string_view script_bytes, std::string_view source_bytes) {
  ApplyShortfall ignored;
  return apply_in_memory(script_bytes, source_bytes, &ignored);
}

std::string apply_in_memory(std::string_view script_bytes, std::string_view source_bytes,
                            ApplyShortfall* shortfall) {
  std::string dest;
  apply_pieces(script_bytes, source_bytes, shortfall, [&](const Line& piece) {
    append(&dest, piece);
    return true;
  });
  return dest;
}

bool applies_to(std::string_view script_bytes, std::string_view source_bytes, std::string_view target) {
  ApplyShortfall ignored;
  size_t at = 0;  // the bytes of the target matched so far
  const bool whole = apply_pieces(script_bytes, source_bytes, &ignored, [&](const Line& piece) {
    if (target.size() - at < piece.len || std::memcmp(target.data() + at, piece.text, piece.len) != 0)
      return false;
    at += piece.len;
    return true;
  });
  return whole && at == target.size();
}

ScriptTally tally_script(std::string_view script_bytes) {
  ScriptTally t;
  TextPieces script(script_bytes);
  Line line;
  while (script.next(line)) {
    const Command cmd = parse_command(line);
    if (cmd.op == Op::erase && cmd.count > 0) {
      t.deleted += cmd.count;
    } else if (cmd.op == Op::insert) {
      for (int32_t i = 0; i < cmd.count && script.next(line); ++i) ++t.inserted;
    } else if (cmd.op == Op::inserteof) {
      while (script.next(line)) ++t.inserted;
    }
  }
  return t;
}

bool exact_text_lines(std::string_view script_bytes, std::string_view target_bytes, std::string* out) {
  TextPieces script(script_bytes);
  size_t at = 0;  // in the target
  auto target_next = [&](Line& tl) { return next_text_piece(target_bytes, &at, &tl); };
  out->clear();
  Line line, tl;
  while (script.next(line)) {
    const Command cmd = parse_command(line);
    append(out, line);
    switch (cmd.op) {
      case Op::skip:
        for (int32_t i = 0; i < cmd.count && target_next(tl); ++i) {
        }
        break;
      case Op::insert:
        for (int32_t i = 0; i < cmd.count && script.next(line); ++i) {
          if (!target_next(tl)) return false;
          append_text(out, tl);
        }
        break;
      case Op::inserteof:
        while (target_next(tl)) append_text(out, tl);
        return true;
      case Op::erase:
      case Op::text:
      case Op::unknown:
        break;
    }
  }
  return true;
}

bool exact_script(std::string_view tool_script, std::string_view source, std::string_view target,
                  std::string* script) {
  if (applies_to(tool_script, source, target)) {
    script->assign(tool_script);
    return true;
  }
  if (exact_text_lines(tool_script, target, script) && applies_to(*script, source, target)) return true;
  script->clear();
  long lines = count_pieces(source);
  if (lines > 0) *script = "./DELETE " + std::to_string(lines) + "\n";
  *script += "./INSERTEOF\n";
  append_text(script, target.data(), target.size());
  return applies_to(*script, source, target);
}

}  // namespace script
