// engine.cpp - reading, hashing, look-ahead and change blocks of VARIX.
#include "varix/engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace varix {

namespace {

// Look-ahead records come from chunks of this many (32 KB a chunk), so a
// look-ahead of a few lines costs one allocation for the whole run.
constexpr size_t kChunkRecords = 1024;

// Longest display form of a text line, counted from its first character.
constexpr size_t kDisplayMax = 510;

// A tab in a text line becomes this many spaces, whatever the column.
constexpr size_t kTabSpaces = 8;

// A command line: "./INSERTEOF" or a command word and a 32-bit count.
constexpr size_t kCommandBuf = 32;

// Ends a comparison early, from wherever it stands.
struct Stop {
  Outcome what;
  int file;
};

// The records of all look-aheads.  Chunks stay allocated until the run ends
// and are handed out again after each change block.
struct RecordPool {
  struct Chunk {
    Chunk* next;
    LineRec recs[kChunkRecords];
  };
  Chunk* first = nullptr;
  Chunk* current = nullptr;  // chunk handing out records; nullptr before the first
  size_t used = 0;           // records handed out of `current`

  RecordPool() = default;
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;
  ~RecordPool() {
    while (first) {
      Chunk* n = first->next;
      delete first;
      first = n;
    }
  }

  // A zeroed record, or nullptr when memory has run out.
  LineRec* take() {
    if (!current || used == kChunkRecords) {
      Chunk* next = current ? current->next : first;
      if (!next) {
        next = new (std::nothrow) Chunk;
        if (!next) return nullptr;
        next->next = nullptr;
        if (current) current->next = next;
        else first = next;
      }
      current = next;
      used = 0;
    }
    LineRec* r = &current->recs[used++];
    *r = LineRec{};
    return r;
  }

  void give_back_all() {
    current = nullptr;
    used = 0;
  }
};

struct FreeTable {
  void operator()(LineRec** p) const { std::free(p); }
};
using BucketTable = std::unique_ptr<LineRec*[], FreeTable>;

struct File {
  plat::InStream* in = nullptr;
  char line[kLineBuf] = {};  // current line, normalised
  bool ended = false;
  bool nul = false;            // a NUL byte was read
  bool ctrl_z_inside = false;  // a 0x1A byte was read and a byte after it
  int64_t ctrl_z_last = -1;    // offset of a 0x1A read as a piece's last byte
  std::unique_ptr<LineRec> own;  // the record of the in-step state
  LineRec* cur = nullptr;
  LineRec* head = nullptr;  // first record of the look-ahead; nullptr in step
  LineRec* cand = nullptr;  // record from which a run is tried
  // Bucket chains by hash, with the last record of each so entering is O(1).
  // Zeroed memory from calloc, so only the pages of buckets in use are ever
  // touched; reset_files empties just the buckets the look-ahead entered.
  BucketTable bucket;
  BucketTable bucket_tail;
};

struct Engine {
  File file[2];  // 0 source, 1 target
  Options opt;
  int threshold = kDefaultThreshold;
  int32_t max_lines = kMaxLines;
  int32_t last = 0;  // last source line accounted for by the commands so far
  RecordPool pool;
  size_t live = 0;  // records alive: the two in-step ones and the look-ahead
  ScriptSink sink{};
};

using script_format::is_white;

// Notes the bytes of a piece read from offset `at` that other tools cannot
// carry (see Result).
void note_bytes(File& fl, const char* p, size_t n, int64_t at) {
  if (!fl.nul && std::memchr(p, '\0', n)) fl.nul = true;
  if (fl.ctrl_z_inside) return;
  if (fl.ctrl_z_last >= 0 && at + static_cast<int64_t>(n) - 1 > fl.ctrl_z_last) {
    fl.ctrl_z_inside = true;  // bytes beyond an earlier piece's last 0x1A
    return;
  }
  if (const void* z = std::memchr(p, 0x1A, n)) {
    size_t i = static_cast<size_t>(static_cast<const char*>(z) - p);
    if (i + 1 < n) fl.ctrl_z_inside = true;
    else if (at + static_cast<int64_t>(i) > fl.ctrl_z_last) fl.ctrl_z_last = at + static_cast<int64_t>(i);
  }
}

// Every read of file f goes through here: a failed read stops the
// comparison instead of passing for the end of the file.  Bytes stored (0
// at the end); `at` gets the offset of the first.
size_t read_piece(Engine& e, int f, char* buf, int64_t* at) {
  File& fl = e.file[f];
  *at = fl.in->tell();
  size_t n = fl.in->read_line(buf, kLineBuf);
  if (fl.in->failed()) throw Stop{Outcome::unreadable, f};
  note_bytes(fl, buf, n, *at);
  return n;
}

// Repositions file f to an offset it gave; a failure stops the comparison.
void seek_to(Engine& e, int f, int64_t pos) {
  if (!e.file[f].in->seek(pos)) throw Stop{Outcome::unreadable, f};
}

// A line number that a script could not carry stops the comparison.
void check_line_no(Engine& e, int f, int64_t line_no) {
  if (line_no > e.max_lines) throw Stop{Outcome::too_many_lines, f};
}

void put_command(Engine& e, const char* word, int64_t n) {
  char buf[kCommandBuf];
  int len = n < 0 ? std::snprintf(buf, sizeof buf, "./%s", word)
                  : std::snprintf(buf, sizeof buf, "./%s %lld", word, static_cast<long long>(n));
  e.sink.put_line(e.sink.ctx, buf, static_cast<size_t>(len));
}

void initialize(Engine& e, plat::InStream& source, plat::InStream& target) {
  plat::InStream* in[2] = {&source, &target};
  e.live = 0;
  for (int f = 0; f < 2; ++f) {
    File& fl = e.file[f];
    fl.in = in[f];
    fl.head = fl.cand = nullptr;
    if (e.opt.record_limit && e.live >= e.opt.record_limit) throw Stop{Outcome::out_of_memory_initialize, -1};
    fl.own.reset(new (std::nothrow) LineRec{});
    if (!fl.own) throw Stop{Outcome::out_of_memory_initialize, -1};
    ++e.live;
    fl.cur = fl.own.get();
    fl.bucket.reset(static_cast<LineRec**>(std::calloc(kBuckets, sizeof(LineRec*))));
    fl.bucket_tail.reset(static_cast<LineRec**>(std::calloc(kBuckets, sizeof(LineRec*))));
    if (!fl.bucket || !fl.bucket_tail) throw Stop{Outcome::out_of_memory_initialize, -1};
  }
}

// Reads the next line of file f into its line buffer, normalised.  True when
// a line was read, false when the file has ended.
bool read_line(Engine& e, int f) {
  File& fl = e.file[f];
  if (fl.head) {
    LineRec* r = nullptr;
    if (!e.opt.record_limit || e.live < e.opt.record_limit) r = e.pool.take();
    if (!r) throw Stop{Outcome::out_of_memory_read_line, -1};
    ++e.live;
    r->line_no = fl.cur->line_no;
    fl.cur->next_line = r;
    fl.cur = r;
  }
  LineRec* r = fl.cur;
  for (;;) {
    int64_t at;
    ++r->line_no;
    if (read_piece(e, f, fl.line, &at) == 0) {
      r->pos = at;  // the end: a read from here finds nothing again
      fl.ended = true;
      fl.line[0] = '\0';
      return false;
    }
    check_line_no(e, f, r->line_no);
    normalise_line(fl.line, e.opt);
    if (e.opt.ignore && fl.line[0] == '\0') continue;  // a blank line: counted, not compared
    r->pos = at;
    return true;
  }
}

bool lines_differ(Engine& e) {
  read_line(e, 0);
  read_line(e, 1);
  return std::strcmp(e.file[0].line, e.file[1].line) != 0;
}

void enter(File& fl, LineRec* r) {
  int b = r->hash;
  r->chain = nullptr;
  if (fl.bucket_tail[b]) fl.bucket_tail[b]->chain = r;
  else fl.bucket[b] = r;
  fl.bucket_tail[b] = r;
}

bool read_and_hash(Engine& e, int f) {
  File& fl = e.file[f];
  if (!read_line(e, f)) {
    fl.cur->hash = 0;  // the end record: in the list, in no bucket
    return false;
  }
  fl.cur->hash = line_hash(fl.line);
  enter(fl, fl.cur);
  return true;
}

// Tries every record of the other file in the bucket of f's candidate's
// hash, in reading order, as the start of a run of `threshold` lines.
bool match_run(Engine& e, int f) {
  File& ff = e.file[f];
  File& gg = e.file[1 - f];
  for (LineRec* q = gg.bucket[ff.cand->hash]; q; q = q->chain) {
    const LineRec* a = ff.cand;
    const LineRec* b = q;
    int step = 0;
    while (step < e.threshold && a && b && a->hash == b->hash) {
      a = a->next_line;
      b = b->next_line;
      ++step;
    }
    if (step == e.threshold) {
      gg.cand = q;
      return true;
    }
  }
  return false;
}

void emit_block(Engine& e, const LineRec* r0, int32_t e0, const LineRec* r1, int32_t e1) {
  File& tgt = e.file[1];
  char raw[kLineBuf];

  int64_t n = static_cast<int64_t>(r0->line_no) - e.last - 1;
  if (n > 0) put_command(e, "SKIP", n);
  e.last = e0 - 1;

  int64_t at;
  if (e0 == TO_EOF) {
    n = 0;
    seek_to(e, 0, r0->pos);
    while (read_piece(e, 0, raw, &at) > 0) check_line_no(e, 0, r0->line_no + n++);
  } else {
    n = static_cast<int64_t>(e0) - r0->line_no;
  }
  if (n > 0) put_command(e, "DELETE", n);

  // Positioning at an end record's offset succeeds as well, so a target
  // that has already ended still gets "./INSERTEOF", with no text line.
  seek_to(e, 1, r1->pos);
  tgt.ended = false;
  if (e1 == TO_EOF) {
    put_command(e, "INSERTEOF", -1);
  } else {
    n = static_cast<int64_t>(e1) - r1->line_no;
    if (n > 0) put_command(e, "INSERT", n);
  }

  char shown[kLineBuf];
  for (int64_t line = r1->line_no; line < e1; ++line) {
    size_t got = read_piece(e, 1, raw, &at);
    if (got == 0) {
      tgt.ended = true;
      break;
    }
    check_line_no(e, 1, line);
    e.sink.put_line(e.sink.ctx, shown, display_line(raw, got, shown));
  }
}

void reset_files(Engine& e) {
  for (int f = 0; f < 2; ++f) {
    File& fl = e.file[f];
    fl.head->line_no = fl.cand->line_no - 1;
    for (const LineRec* r = fl.head; r; r = r->next_line) fl.bucket[r->hash] = fl.bucket_tail[r->hash] = nullptr;

    seek_to(e, f, fl.cand->pos);
    fl.ended = false;
    fl.cur = fl.head;
    fl.head->next_line = nullptr;
    fl.head->chain = nullptr;
    fl.head = fl.cand = nullptr;
  }
  e.pool.give_back_all();
  e.live = 2;
}

// Looks ahead from the lines that differ until a run agrees or both files
// end; writes the change block and goes back to the start of the run.
bool resync(Engine& e) {
  for (int f = 0; f < 2; ++f) {
    File& fl = e.file[f];
    LineRec* r = fl.cur;
    r->hash = line_hash(fl.line);
    r->next_line = nullptr;
    enter(fl, r);
    fl.head = fl.cand = r;
    for (int i = 1; i < e.threshold; ++i)
      if (!read_and_hash(e, f)) break;
  }

  int f = e.file[0].ended ? 1 : 0;
  bool found = false;
  while (!e.file[f].ended && !found) {
    read_and_hash(e, f);
    File& ff = e.file[f];
    if (ff.cand->next_line) ff.cand = ff.cand->next_line;  // always there: the lag holds
    found = match_run(e, f);
    if (!e.file[1 - f].ended) f = 1 - f;
  }

  if (found)
    emit_block(e, e.file[0].head, e.file[0].cand->line_no, e.file[1].head, e.file[1].cand->line_no);
  else
    emit_block(e, e.file[0].head, TO_EOF, e.file[1].head, TO_EOF);
  reset_files(e);
  return found;
}

uint16_t crc_table[256];
bool crc_table_built = false;

void build_crc_table() {
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    crc_table[i] = c;
  }
  crc_table_built = true;
}

}  // namespace

uint16_t line_hash(const char* line) {
  if (!crc_table_built) build_crc_table();
  uint16_t crc = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p; ++p)
    crc = static_cast<uint16_t>((crc << 8) ^ crc_table[((crc >> 8) ^ *p) & 0xFF]);
  return crc;
}

void normalise_line(char* line, const Options& opt) {
  size_t len = std::strlen(line);
  if (opt.trim) {
    size_t from = 0;
    while (from < len && is_white(static_cast<unsigned char>(line[from]))) ++from;
    while (len > from && is_white(static_cast<unsigned char>(line[len - 1]))) --len;
    len -= from;
    std::memmove(line, line + from, len);
    line[len] = '\0';
  }
  if (opt.compress || opt.ignore) {
    size_t out = 0;
    bool in_run = false;
    for (size_t i = 0; i < len; ++i) {
      char c = line[i];
      if (is_white(static_cast<unsigned char>(c))) {
        if (!in_run && opt.compress) line[out++] = ' ';
        in_run = true;
      } else {
        line[out++] = c;
        in_run = false;
      }
    }
    line[out] = '\0';
  }
}

size_t display_line(const char* raw, size_t raw_len, char* out) {
  size_t len = 0;
  while (len < raw_len && len < kLineBuf - 1 && raw[len] != '\0') ++len;  // a NUL ends the line
  while (len > 0 && (raw[len - 1] == '\n' || raw[len - 1] == '\r')) --len;
  if (len == 0) return 0;

  size_t n = 0;
  size_t total = len;  // length of the whole line as it stands
  out[n++] = raw[0];   // the first character is never changed
  size_t i = 1;
  for (; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\t') {
      if (total + kTabSpaces - 1 > kDisplayMax) break;
      std::memset(out + n, ' ', kTabSpaces);
      n += kTabSpaces;
      total += kTabSpaces - 1;
    } else if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F) {
      if (total + 1 > kDisplayMax) break;
      out[n++] = '^';
      out[n++] = c == 0x7F ? '?' : static_cast<char>(c + 0x40);
      total += 1;
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  for (; i < len; ++i) out[n++] = raw[i];  // past a refused replacement nothing changes
  return n;
}

Result compare_files(plat::InStream& source, plat::InStream& target, const Options& opt,
                     ScriptSink sink) {
  Engine e;
  e.opt = opt;
  if (opt.line_limit > 0 && opt.line_limit < kMaxLines) e.max_lines = opt.line_limit;
  e.threshold = opt.threshold < kMinThreshold   ? kMinThreshold
                : opt.threshold > kMaxThreshold ? kMaxThreshold
                                                : opt.threshold;
  e.sink = sink;
  Result result;
  try {
    initialize(e, source, target);
    while (!(e.file[0].ended && e.file[1].ended)) {
      if (!lines_differ(e)) continue;
      if (e.file[0].ended || e.file[1].ended) {
        emit_block(e, e.file[0].cur, TO_EOF, e.file[1].cur, TO_EOF);
        break;
      }
      if (!resync(e)) break;
    }
  } catch (const Stop& stop) {
    result.outcome = stop.what;
    result.file = stop.file;
  }
  plat::InStream* in[2] = {&source, &target};
  for (int f = 0; f < 2; ++f) {
    result.nul[f] = e.file[f].nul;
    // Read as text, the reading itself stops at a 0x1A and tells of it.
    result.ctrl_z_inside[f] = e.file[f].ctrl_z_inside || in[f]->stopped_at_ctrl_z();
  }
  return result;
}

}  // namespace varix
