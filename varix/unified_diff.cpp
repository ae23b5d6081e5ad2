// unified_diff.cpp - a shortest edit script between two texts, written as
// a unified diff.
//
// The comparison works on numbers, not text: every distinct line gets one
// (a last line without its line end is distinct from the same text with
// one), and lines whose number the other text lacks are marked changed at
// once.  What remains is split at the middle of a shortest edit path
// (Myers, "An O(ND) difference algorithm and its variations", 1986, the
// linear-space variant) until each part is only deletions or only
// insertions.
//
// Invariants of the split:
//  1. A part is a box [x_lo, x_hi) x [y_lo, y_hi) of the old and new
//     sequences; its first and last lines differ on entry (equal ones are
//     trimmed and stay unchanged), and both of its sides are non-empty.
//  2. A split point lies in the box and is neither of its corners, so
//     both halves are smaller and the work ends.
//  3. `fwd[k]` is the furthest x reached on diagonal k = x - y by the paths
//     from the box's top-left corner that cost the current number of
//     steps; `bwd[k]` the least x reached by the paths back from its
//     bottom-right corner.  The two searches meet at the first cost at
//     which a diagonal has bwd[k] <= fwd[k]: that point is on a shortest path.
//  4. Parts are kept on an explicit stack: no recursion, whatever the texts.
#include "varix/unified_diff.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace varix {

namespace {

using Index = std::ptrdiff_t;

// The least cost at which a split may give up looking for a shortest
// path: below it every split is exact, so small texts always get a
// shortest script.
constexpr Index kMinCostLimit = 4096;

// The marker written after a line that has no line end.
constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

// Lines as numbers: equal lines get equal numbers.
struct Numbered {
  std::vector<uint32_t> old_ids, new_ids;
  uint32_t count = 0;  // distinct lines
};

Numbered number_lines(const DiffText& old_text, const DiffText& new_text) {
  Numbered n;
  std::unordered_map<std::string_view, uint32_t> ended, unended;
  ended.reserve(old_text.lines.size() + new_text.lines.size());
  auto number = [&](const DiffText& text, std::vector<uint32_t>& ids) {
    ids.reserve(text.lines.size());
    for (size_t i = 0; i < text.lines.size(); ++i) {
      auto& table = i + 1 == text.lines.size() && !text.last_line_ended ? unended : ended;
      auto [it, added] = table.try_emplace(text.lines[i], n.count);
      if (added) ++n.count;
      ids.push_back(it->second);
    }
  };
  number(old_text, n.old_ids);
  number(new_text, n.new_ids);
  return n;
}

// The midpoint search over two sequences of line numbers.
class Splitter {
 public:
  Splitter(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, Index cost_limit,
           DiffStats* stats)
      : a_(a.data()), b_(b.data()), cost_limit_(cost_limit), stats_(stats),
        fwd_store_(a.size() + b.size() + 3), bwd_store_(a.size() + b.size() + 3),
        fwd_(fwd_store_.data() + b.size() + 1), bwd_(bwd_store_.data() + b.size() + 1) {}

  // Marks the lines of a that a shortest script (or, past the cost limit,
  // a short one) deletes and the lines of b that it inserts.
  void run(std::vector<char>& del, std::vector<char>& ins) {
    struct Part {
      Index x_lo, x_hi, y_lo, y_hi;
      bool exact;
    };
    std::vector<Part> stack;
    stack.push_back({0, static_cast<Index>(del.size()), 0, static_cast<Index>(ins.size()), false});
    while (!stack.empty()) {
      Part p = stack.back();
      stack.pop_back();
      while (p.x_lo < p.x_hi && p.y_lo < p.y_hi && same(p.x_lo, p.y_lo)) ++p.x_lo, ++p.y_lo;
      while (p.x_lo < p.x_hi && p.y_lo < p.y_hi && same(p.x_hi - 1, p.y_hi - 1)) --p.x_hi, --p.y_hi;
      if (p.x_lo == p.x_hi) {
        std::fill(ins.begin() + p.y_lo, ins.begin() + p.y_hi, 1);
      } else if (p.y_lo == p.y_hi) {
        std::fill(del.begin() + p.x_lo, del.begin() + p.x_hi, 1);
      } else {
        Split s = split(p.x_lo, p.x_hi, p.y_lo, p.y_hi, p.exact);
        stack.push_back({s.x, p.x_hi, s.y, p.y_hi, s.upper_exact});
        stack.push_back({p.x_lo, s.x, p.y_lo, s.y, s.lower_exact});
      }
    }
  }

 private:
  struct Split {
    Index x, y;
    bool lower_exact, upper_exact;  // the halves are to be split exactly
  };

  // Both searches take one more step at a time until they meet (a point of
  // a shortest path) or, unless `exact`, the cost limit is passed.
  Split split(Index x_lo, Index x_hi, Index y_lo, Index y_hi, bool exact) {
    const Index k_min = x_lo - y_hi, k_max = x_hi - y_lo;  // the box's diagonals
    const Index k_fwd = x_lo - y_lo, k_bwd = x_hi - y_hi;  // where each search starts
    const bool odd = ((k_fwd - k_bwd) & 1) != 0;
    Index f_lo = k_fwd, f_hi = k_fwd, b_lo = k_bwd, b_hi = k_bwd;
    fwd_[k_fwd] = x_lo;
    bwd_[k_bwd] = x_hi;
    for (Index cost = 1;; ++cost) {
      // One more step forward.  A diagonal just beyond the range reads as
      // unreached (x = -1 forward, x = max backward).
      if (f_lo > k_min) fwd_[--f_lo - 1] = -1;
      else ++f_lo;
      if (f_hi < k_max) fwd_[++f_hi + 1] = -1;
      else --f_hi;
      for (Index k = f_hi; k >= f_lo; k -= 2) {
        Index x = std::max(fwd_[k - 1] + 1, fwd_[k + 1]);
        if (x - k > y_hi) x = y_hi + k;  // stays inside the box
        if (x > x_hi) x = x_hi;
        Index y = x - k;
        while (x < x_hi && y < y_hi && same(x, y)) ++x, ++y;
        fwd_[k] = x;
        count_step();
        if (odd && k >= b_lo && k <= b_hi && bwd_[k] <= x) return {x, y, true, true};
      }
      // One more step backward.
      if (b_lo > k_min) bwd_[--b_lo - 1] = std::numeric_limits<Index>::max();
      else ++b_lo;
      if (b_hi < k_max) bwd_[++b_hi + 1] = std::numeric_limits<Index>::max();
      else --b_hi;
      for (Index k = b_hi; k >= b_lo; k -= 2) {
        Index x = std::min(bwd_[k - 1], bwd_[k + 1] - 1);
        if (x - k < y_lo) x = y_lo + k;
        if (x < x_lo) x = x_lo;
        Index y = x - k;
        while (x > x_lo && y > y_lo && same(x - 1, y - 1)) --x, --y;
        bwd_[k] = x;
        count_step();
        if (!odd && k >= f_lo && k <= f_hi && x <= fwd_[k]) return {x, y, true, true};
      }
      if (exact || cost < cost_limit_) continue;
      // Too costly: take the point either search has carried furthest from
      // its corner.  The half that search covered is known to be cheap and
      // is split exactly; the other half may give up again.
      Index f_best = -1, f_x = 0;
      for (Index k = f_hi; k >= f_lo; k -= 2) {
        Index x = std::min(fwd_[k], x_hi);
        if (x - k > y_hi) x = y_hi + k;
        if (x + (x - k) > f_best) f_best = x + (x - k), f_x = x;
      }
      Index b_best = std::numeric_limits<Index>::max(), b_x = 0;
      for (Index k = b_hi; k >= b_lo; k -= 2) {
        Index x = std::max(bwd_[k], x_lo);
        if (x - k < y_lo) x = y_lo + k;
        if (x + (x - k) < b_best) b_best = x + (x - k), b_x = x;
      }
      const Index f_gain = f_best - (x_lo + y_lo), b_gain = (x_hi + y_hi) - b_best;
      // A point at a corner would leave a half as large as the box; the
      // searches are then about to meet anyway.
      if (f_gain >= b_gain && f_gain > 0 && f_best < x_hi + y_hi)
        return {f_x, f_best - f_x, true, false};
      if (b_gain > 0 && b_best > x_lo + y_lo) return {b_x, b_best - b_x, false, true};
    }
  }

  void count_step() {
    if (stats_) ++stats_->steps;
  }

  bool same(Index x, Index y) {
    if (stats_) ++stats_->compares;
    return a_[x] == b_[y];
  }

  const uint32_t* a_;
  const uint32_t* b_;
  Index cost_limit_;
  DiffStats* stats_;
  std::vector<Index> fwd_store_, bwd_store_;
  Index* fwd_;  // indexed by diagonal, from -(size of b) - 1
  Index* bwd_;
};

Index automatic_cost_limit(size_t lines) {
  // About the square root of the number of diagonals.
  Index limit = 1;
  for (size_t d = lines + 3; d != 0; d >>= 2) limit <<= 1;
  return std::max(limit, kMinCostLimit);
}

}  // namespace

DiffText split_lines(std::string_view bytes) {
  DiffText text;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      text.lines.push_back(bytes.substr(start));
      text.last_line_ended = false;
      break;
    }
    text.lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return text;
}

std::vector<LineChange> compare_texts(const DiffText& old_text, const DiffText& new_text,
                                      const DiffOptions& options, DiffStats* stats) {
  const Numbered n = number_lines(old_text, new_text);
  const size_t old_size = n.old_ids.size(), new_size = n.new_ids.size();

  // A line whose number the other text lacks is changed whatever the
  // path; the search sees only the others.
  std::vector<char> in_old(n.count, 0), in_new(n.count, 0);
  for (uint32_t id : n.old_ids) in_old[id] = 1;
  for (uint32_t id : n.new_ids) in_new[id] = 1;
  std::vector<char> del(old_size, 1), ins(new_size, 1);
  std::vector<uint32_t> a, b;
  std::vector<size_t> a_at, b_at;  // each kept line's place in its text
  for (size_t i = 0; i < old_size; ++i)
    if (in_new[n.old_ids[i]]) a.push_back(n.old_ids[i]), a_at.push_back(i);
  for (size_t j = 0; j < new_size; ++j)
    if (in_old[n.new_ids[j]]) b.push_back(n.new_ids[j]), b_at.push_back(j);

  std::vector<char> a_del(a.size(), 0), b_ins(b.size(), 0);
  const Index limit = options.cost_limit ? static_cast<Index>(std::min<size_t>(
                                               options.cost_limit, std::numeric_limits<Index>::max()))
                                         : automatic_cost_limit(a.size() + b.size());
  Splitter(a, b, limit, stats).run(a_del, b_ins);
  for (size_t i = 0; i < a.size(); ++i) del[a_at[i]] = a_del[i];
  for (size_t j = 0; j < b.size(); ++j) ins[b_at[j]] = b_ins[j];

  // Unchanged lines pair up in order; what lies between pairs is a change.
  std::vector<LineChange> changes;
  size_t i = 0, j = 0;
  while (i < old_size || j < new_size) {
    if (i < old_size && j < new_size && !del[i] && !ins[j]) {
      ++i, ++j;
      continue;
    }
    LineChange c{i, i, j, j};
    while (i < old_size && del[i]) ++i;
    while (j < new_size && ins[j]) ++j;
    // Lines only added (or only taken out) that the same lines follow are
    // shown as late as they can be, so that a block added after a like one
    // shows as added after it.  A run carried up to the next change joins it.
    if (c.old_begin == i || c.new_begin == j) {
      while (i < old_size && j < new_size && !del[i] && !ins[j]) {
        if (c.old_begin == i) {
          if (n.new_ids[c.new_begin] != n.new_ids[j]) break;
          ++c.new_begin, ++j;
          c.old_begin = ++i;
        } else {
          if (n.old_ids[c.old_begin] != n.old_ids[i]) break;
          ++c.old_begin, ++i;
          c.new_begin = ++j;
        }
      }
      while (i < old_size && del[i]) ++i;
      while (j < new_size && ins[j]) ++j;
    }
    c.old_end = i;
    c.new_end = j;
    changes.push_back(c);
  }
  return changes;
}

namespace {

class Writer {
 public:
  explicit Writer(DiffSink sink) : sink_(sink) {}

  void put(std::string_view s) { sink_.write(sink_.ctx, s.data(), s.size()); }

  // One line of a text with its prefix; the marker after a last line that
  // has no line end.
  void line(char prefix, const DiffText& text, size_t index) {
    char p[1] = {prefix};
    sink_.write(sink_.ctx, p, 1);
    put(text.lines[index]);
    put("\n");
    if (index + 1 == text.lines.size() && !text.last_line_ended) put(kNoNewline);
  }

  // "l,s": the first line (from 1) and the count; "l" for one line; "l,0"
  // with l the line before an empty range.
  void range(size_t begin, size_t end) {
    std::string s = end - begin == 1 ? std::to_string(begin + 1)
                    : end == begin   ? std::to_string(begin) + ",0"
                                     : std::to_string(begin + 1) + "," + std::to_string(end - begin);
    put(s);
  }

 private:
  DiffSink sink_;
};

}  // namespace

bool write_unified_diff(const DiffText& old_text, const DiffText& new_text,
                        std::string_view old_label, std::string_view new_label,
                        const DiffOptions& options, DiffSink sink, DiffStats* stats) {
  const std::vector<LineChange> changes = compare_texts(old_text, new_text, options, stats);
  if (changes.empty()) return false;
  Writer w(sink);
  w.put("--- ");
  w.put(old_label);
  w.put("\n+++ ");
  w.put(new_label);
  w.put("\n");
  const size_t ctx = options.context;
  const size_t old_size = old_text.lines.size();
  size_t first = 0;
  while (first < changes.size()) {
    // The hunk takes every following change that no more than two contexts'
    // worth of unchanged lines part from the one before.
    size_t last = first;
    while (last + 1 < changes.size()) {
      size_t gap = changes[last + 1].old_begin - changes[last].old_end;
      if (gap > ctx && gap - ctx > ctx) break;
      ++last;
    }
    const LineChange& head = changes[first];
    const LineChange& tail = changes[last];
    const size_t lead = std::min(ctx, head.old_begin);
    const size_t trail = std::min(ctx, old_size - tail.old_end);
    const size_t old_lo = head.old_begin - lead, new_lo = head.new_begin - lead;
    const size_t old_hi = tail.old_end + trail, new_hi = tail.new_end + trail;
    w.put("@@ -");
    w.range(old_lo, old_hi);
    w.put(" +");
    w.range(new_lo, new_hi);
    w.put(" @@\n");
    size_t i = old_lo;
    for (size_t c = first; c <= last; ++c) {
      for (; i < changes[c].old_begin; ++i) w.line(' ', old_text, i);
      for (; i < changes[c].old_end; ++i) w.line('-', old_text, i);
      for (size_t j = changes[c].new_begin; j < changes[c].new_end; ++j) w.line('+', new_text, j);
    }
    for (; i < old_hi; ++i) w.line(' ', old_text, i);
    first = last + 1;
  }
  return true;
}

std::string unified_diff(const DiffText& old_text, const DiffText& new_text,
                         std::string_view old_label, std::string_view new_label,
                         const DiffOptions& options) {
  std::string out;
  DiffSink sink{&out, [](void* ctx, const char* data, size_t len) {
                  static_cast<std::string*>(ctx)->append(data, len);
                }};
  write_unified_diff(old_text, new_text, old_label, new_label, options, sink);
  return out;
}

}  // namespace varix
