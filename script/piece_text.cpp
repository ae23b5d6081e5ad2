// piece_text.cpp - a chain of scripts applied to a text held as runs of
// line pieces.
#include "script/piece_text.h"

#include <cstring>

#include "platform/text.h"

namespace script {

namespace {
constexpr size_t kPieceMax = line_buffer - 1;  // the longest piece a reader takes

bool has_cr_lf(std::string_view bytes) {
  for (size_t at = 0; (at = bytes.find('\r', at)) != std::string_view::npos; ++at)
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return true;
  return false;
}
}  // namespace

// Keeps a text; read_as_text: the bytes are first read as the applier
// reads its input (CR LF as LF, the end at a 0x1A).
uint32_t PieceText::keep(std::string bytes, bool read_as_text) {
  auto k = std::make_shared<Kept>();
  if (read_as_text && (bytes.find('\r') != std::string::npos || bytes.find(plat::kCtrlZ) != std::string::npos))
    k->bytes = plat::text_of(bytes);
  else
    k->bytes = std::move(bytes);
  const std::string_view all(k->bytes);
  k->clean = !has_cr_lf(all);
  for (size_t at = 0; at < all.size();) {
    const size_t len = piece_length(all.substr(at));
    k->lines.push_back(all.substr(at, len));
    at += len;
  }
  kept_.push_back(std::move(k));
  return static_cast<uint32_t>(kept_.size() - 1);
}

void PieceText::assign(std::string bytes) {
  kept_.clear();
  runs_.clear();
  original_.clear();
  use_original_ = false;
  if (bytes.find('\r') != std::string::npos || bytes.find(plat::kCtrlZ) != std::string::npos) {
    std::string read = plat::text_of(bytes);
    if (read != bytes) {
      original_ = std::move(bytes);
      use_original_ = true;
      bytes = std::move(read);
    }
  }
  const uint32_t k = keep(std::move(bytes), false);
  if (!kept_[k]->lines.empty()) runs_.push_back(Run{k, 0, static_cast<uint32_t>(kept_[k]->lines.size())});
  live_after_ = kept_.size();
}

// Appends a run; `stable` is cleared when the text would not read back as
// these same pieces.
void PieceText::add_run(std::vector<Run>* runs, Run run, bool* stable) const {
  if (!kept_[run.kept]->clean) *stable = false;
  if (!runs->empty()) {
    Run& last = runs->back();
    if (last.kept == run.kept && last.first + last.count == run.first) {
      last.count += run.count;  // as the kept text itself was read
      return;
    }
    const std::string_view a = kept_[last.kept]->lines[last.first + last.count - 1];
    const std::string_view b = kept_[run.kept]->lines[run.first];
    if (a.back() != '\n' && a.size() < kPieceMax) *stable = false;  // the reader would run on into b
    if (a.back() == '\r' && b.front() == '\n') *stable = false;     // a CR LF where they meet
  }
  runs->push_back(run);
}

void PieceText::apply(std::string script_bytes, ApplyShortfall* shortfall) {
  *shortfall = ApplyShortfall{};
  const uint32_t s = keep(std::move(script_bytes), true);
  const std::vector<std::string_view>& script = kept_[s]->lines;
  std::vector<Run> out;
  bool stable = true;
  size_t ri = 0;    // the source: runs_[ri], its piece `off`
  uint32_t off = 0;
  // Takes up to n pieces of the source, adding them to `out` when `copy`;
  // false when the source ran out first.
  // Only the first run taken meets a new neighbour in `out`: the runs after
  // it stood side by side in the source already, whose pairs were checked
  // when it was made (a source that was not stable was read again whole),
  // so they go over as they are, whole runs in one copy.
  auto take = [&](int64_t n, bool copy) {
    bool first = true;
    while (n > 0 && ri < runs_.size()) {
      if (copy && !first && off == 0) {
        size_t end = ri;
        while (end < runs_.size() && n >= runs_[end].count) n -= runs_[end++].count;
        out.insert(out.end(), runs_.begin() + static_cast<std::ptrdiff_t>(ri),
                   runs_.begin() + static_cast<std::ptrdiff_t>(end));
        ri = end;
        if (n == 0 || ri == runs_.size()) break;
      }
      const Run& r = runs_[ri];
      const uint32_t avail = r.count - off;
      const uint32_t t = n < avail ? static_cast<uint32_t>(n) : avail;
      if (copy && first)
        add_run(&out, Run{r.kept, r.first + off, t}, &stable);
      else if (copy)
        out.push_back(Run{r.kept, r.first, t});  // a first part of a source run
      first = false;
      off += t;
      n -= t;
      if (off == r.count) {
        ++ri;
        off = 0;
      }
    }
    return n <= 0;
  };
  const uint32_t lines = static_cast<uint32_t>(script.size());
  uint32_t at = 0;
  bool inserteof = false;
  Line line;
  while (!inserteof && at < lines) {
    const std::string_view piece = script[at++];
    std::memcpy(line.text, piece.data(), piece.size());
    line.text[piece.size()] = '\0';
    line.len = piece.size();
    const Command cmd = parse_command(line);
    switch (cmd.op) {
      case Op::skip:
        if (!take(cmd.count, true)) shortfall->source_short = true;
        break;
      case Op::erase:
        if (!take(cmd.count, false)) shortfall->source_short = true;
        break;
      case Op::insert:
        if (cmd.count > 0) {
          const uint32_t want = static_cast<uint32_t>(cmd.count);
          const uint32_t t = lines - at < want ? lines - at : want;
          if (t < want) shortfall->script_short = true;
          if (t > 0) add_run(&out, Run{s, at, t}, &stable);
          at += t;
        }
        break;
      case Op::inserteof:
        if (at < lines) add_run(&out, Run{s, at, lines - at}, &stable);
        at = lines;
        inserteof = true;
        break;
      case Op::text:
      case Op::unknown:
        break;
    }
  }
  if (!inserteof) take(INT64_MAX, true);
  runs_.swap(out);
  use_original_ = false;
  original_.clear();
  if (!stable) {
    assign(str());  // read again as a whole, as the next applier would read it
    return;
  }
  if (kept_.size() > 2 * live_after_ + 8) let_go();
}

// Lets go of the kept texts no run uses any more.
void PieceText::let_go() {
  for (auto& k : kept_) k->live = false;
  for (const Run& r : runs_) kept_[r.kept]->live = true;
  std::vector<uint32_t> moved(kept_.size());
  size_t n = 0;
  for (size_t i = 0; i < kept_.size(); ++i)
    if (kept_[i]->live) {
      moved[i] = static_cast<uint32_t>(n);
      kept_[n++] = std::move(kept_[i]);
    }
  kept_.resize(n);
  for (Run& r : runs_) r.kept = moved[r.kept];
  live_after_ = n;
}

void PieceText::append_to(std::string* out) const {
  if (use_original_) {
    out->append(original_);
    return;
  }
  size_t total = out->size();
  for (const Run& r : runs_) {
    const std::vector<std::string_view>& lines = kept_[r.kept]->lines;
    const std::string_view& first = lines[r.first];
    const std::string_view& last = lines[r.first + r.count - 1];
    total += static_cast<size_t>(last.data() + last.size() - first.data());
  }
  out->reserve(total);
  for (const Run& r : runs_) {
    // The pieces of a run lie side by side in their kept text.
    const std::vector<std::string_view>& lines = kept_[r.kept]->lines;
    const std::string_view& first = lines[r.first];
    const std::string_view& last = lines[r.first + r.count - 1];
    out->append(first.data(), static_cast<size_t>(last.data() + last.size() - first.data()));
  }
}

std::string PieceText::str() const {
  std::string out;
  append_to(&out);
  return out;
}

}  // namespace script
