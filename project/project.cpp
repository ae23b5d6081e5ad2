// project.cpp - opening a Project File, reading it, and rebuilding its
// revisions.
#include "project/project.h"

#include <algorithm>
#include <cstring>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/itm_resize.h"
#include "platform/platform.h"
#include "script/apply_memory.h"
#include "script/piece_text.h"

namespace project {

// Rejects a file whose header Modulo is below 1, and closes it again before returning -1, so a
// rejected path leaves no handle open.
int open_for_change(const char* path) {
  int h = open_blk(path, BlkMode::read_write);
  if (h >= 0 && blk_hdr(h)->modulo < 1) {
    clos_blk(h);
    h = -1;
  }
  return h;
}

// Only the first fault's text is returned, but `items` gets the check's item count even when
// faults were found, so a caller can pass that count on to grown_modulo or plan_growth.
std::string damage_in_file(int handle, int64_t* items) {
  ItmCheck check;
  itm_check_file(handle, &check);
  if (items) *items = check.items;
  return check.faults.empty() ? "" : check.faults.front().what;
}

// strncpy copies at most one byte less than the field holds, so a long kIdent is cut short there.
// Only a crea_blk result of 1 counts as made; any other value gives false.
bool create(const char* path) {
  BlkHeader tmpl;
  tmpl.kind = blkfmt::kKindGrouped;
  tmpl.modulo = kModulo;
  tmpl.separation = kSeparation;
  std::strncpy(tmpl.ident, kIdent, sizeof tmpl.ident - 1);
  return crea_blk(path, &tmpl) == 1;
}

// Example: Modulo 47 and nblocks 3201 give 3200 blocks, which is above 47 * 64 = 3008. With 10000
// items, m = min(3200 / 32, 10000 / 2) = 100, which is at least 94, so growth goes ahead. Then 100
// | 1 = 101, 101 is not a multiple of 5, and 101 is returned.
int16_t grown_modulo(int handle, int64_t items) {
  constexpr int64_t kModuloMax = 32767;  // the header holds a signed 16-bit Modulo
  const BlkHeader* hdr = blk_hdr(handle);
  if (!hdr || hdr->modulo < 1) return 0;
  // Block 0 is left out of the count, so only the blocks that hold groups are weighed against the
  // Modulo.
  const int64_t modulo = hdr->modulo, blocks = hdr->nblocks - 1;
  if (blocks <= modulo * kGrowAbove) return 0;
  // The callback does nothing. Only list_itm's return value is used, as the item count.
  if (items < 0) items = list_itm(handle, [](const char*, ITEMPOS*, int32_t) {});
  int64_t m = std::min(blocks / kGrowTo, items / kItemsTo);
  // Returning 0 below double the Modulo means a file is rebuilt only when its Modulo would at
  // least double.
  if (m < 2 * modulo) return 0;
  m |= 1;
  // Example: 95 | 1 stays 95, and because it is a multiple of 5 it becomes 97. Adding 2 to an odd
  // number keeps it odd.
  if (m % 5 == 0) m += 2;
  // The clamp follows the odd and 5 adjustments, and 32767 is itself odd and not a multiple of 5.
  if (m > kModuloMax) m = kModuloMax;
  return m > modulo ? static_cast<int16_t>(m) : 0;
}
void use_store() { set_blkpolicy(BlkPolicy::roomy()); }

void set_cache_limit(int blocks) { set_blklimit(blocks); }

BlkOpenError open_error() { return blk_open_error(); }

int close_for_change(int handle) { return clos_blk(handle); }

int commit_for_change(int handle) { return blk_commit(handle); }

void end_program(int code) { exit_blk(code); }

Growth plan_growth(int handle, int64_t items) {
  Growth g;
  // With no header at that handle, the plan keeps an empty path and `to` 0, so grow then returns
  // false.
  if (const BlkHeader* hdr = blk_hdr(handle)) {
    g.path = hdr->path;
    g.from = hdr->modulo;
    g.to = grown_modulo(handle, items);
  }
  return g;
}

bool grow(const Growth& plan) {
  constexpr int kCopyCache = 4096;  // the copy writes every block: a roomier cache, fewer writes
  // The cache limit is raised before the copy and stays raised after grow returns, whatever the
  // result.
  set_blklimit(kCopyCache);
  // When `to` is 0, the check short-circuits and the file is never touched.
  return plan.to > 0 && itm_regroup_file(plan.path, plan.to) == ItmRegroup::done;
}

Project::~Project() { close(); }

bool Project::open(const std::string& path) {
  // Closing first releases any earlier handle and its index before a new open can fail.
  close();
  use_store();
  // A directory is refused before open_blk is ever called.
  if (plat::is_directory(path.c_str())) return false;
  int h = open_blk(path.c_str(), BlkMode::read_only);
  // The store's reason is captured right away, for why_not_opened to report later.
  open_error_ = h < 0 ? blk_open_error() : BlkOpenError::none;
  if (h < 0) return false;
  if (blk_hdr(h)->modulo < 1) {  // a plain block file is no Project File
    clos_blk(h);
    return false;
  }
  handle_ = h;
  // The index is bound to this handle before the check runs, so every lookup after open goes
  // through it.
  index_.reset(h);
  blk_read_heads(handle_);  // the walks along the chains follow the heads from memory
  // check_ must be filled before any read: locate consults its per-group soundness for every key.
  itm_check_file(handle_, &check_);
  return true;
}

std::string Project::why_not_opened() const {
  if (open_error_ == BlkOpenError::locked) return ": it is in use by another program";
  if (open_error_ == BlkOpenError::journal || open_error_ == BlkOpenError::stale_journal) return std::string(": ") + blk_open_reason(open_error_);
  return "";
}

// clos_blk runs only for a real handle. Resetting the index to -1 drops every position noted for
// the old file.
void Project::close() {
  if (handle_ >= 0) clos_blk(handle_);
  handle_ = -1;
  index_.reset(-1);
}

bool Project::find(const std::string& key, ITEMPOS* pos) const {
  // Only a result of 1 counts as found; any other result from the index reads as missing.
  return index_.find(key.c_str(), pos) == 1;
}

Read Project::locate(const std::string& key, ITEMPOS* pos) const {
  // The soundness check comes before the index lookup, so a damaged group is never walked. With no
  // file open, every key reads as unchecked.
  if (handle_ < 0 || !itm_name_checked(check_, handle_, key.c_str())) return Read::unchecked;
  return find(key, pos) ? Read::found : Read::missing;
}

Read Project::read(const std::string& key, std::string* body) const {
  body->clear();
  ITEMPOS pos;
  const Read got = locate(key, &pos);
  if (got != Read::found) return got;
  // The body is sized to the item's length, so a zero-length item reads as found with an empty
  // body.
  body->resize(static_cast<size_t>(pos.length));
  if (pos.length > 0) read_itm(&pos, body->data(), pos.length);
  return Read::found;
}

std::set<std::string> Project::item_names() const {
  std::set<std::string> names;
  if (handle_ < 0) return names;
  // group_sound is indexed by group number, from 0 to Modulo - 1. Groups the check found damaged
  // are skipped, not walked.
  const int32_t modulo = blk_hdr(handle_)->modulo;
  char name[kItemNameMax];
  for (int32_t g = 0; g < modulo; ++g) {
    if (!check_.group_sound[g]) continue;
    GroupWalk w;
    walk_group(&w, handle_, g);
    int32_t length = 0;
    // Each walk_item yields one name and its body length. Adding that length to the offset steps
    // over the body to the next item.
    while (walk_item(&w, name, sizeof name, &length)) {
      names.insert(name);
      w.pos.offset += length;
    }
  }
  return names;
}

std::vector<records::Version> Project::versions() const {
  std::string body;
  // Missing and damaged both give an empty list, so callers cannot tell them apart here.
  if (read(records::kVersionListKey, &body) != Read::found) return {};
  return records::decode_version_list(body);
}

// Each call reads and decodes the whole version list again.
bool Project::has_version(int m, int n) const {
  for (const records::Version& v : versions())
    if (v.m == m && v.n == n) return true;
  return false;
}

std::vector<std::string> Project::members(int m, int n) const {
  std::string body;
  if (read(records::directory_key(m, n), &body) != Read::found) return {};
  return records::decode_directory(body);
}

Read Project::revision_list(const std::string& file, int m, int n, std::vector<int16_t>* list) const {
  std::string body;
  list->clear();
  const Read got = read(records::revision_list_key(file, m, n), &body);
  // The list is filled only when the record was found; otherwise it stays cleared.
  if (got == Read::found) *list = records::decode_revision_list(body);
  return got;
}

Read Project::file_record(const std::string& file, int m, int n, int r, FileRecord* rec) const {
  std::string body;
  Read got = read(records::record_key(file, m, n, r), &body);
  if (got != Read::found) return got;
  records::RecordHeader h;
  // A body shorter than a header comes back whole, with stamp, tag and form all 0, rather than as
  // a failure.
  if (!records::decode_header(body, &h)) {
    *rec = FileRecord{};
    rec->body = body;  // shorter than its header: tag and form stay 0
    return Read::found;
  }
  rec->stamp = h.stamp;
  rec->tag = h.tag;
  rec->form = h.form;
  // The header bytes are cut off, so rec->body holds only the text or the script.
  rec->body = body.substr(records::kRecHeader);
  return Read::found;
}

Read Project::file_record_head(const std::string& file, int m, int n, int r, FileRecord* rec,
                               int32_t* size) const {
  *rec = FileRecord{};
  *size = 0;
  ITEMPOS pos;
  const Read got = locate(records::record_key(file, m, n, r), &pos);
  if (got != Read::found) return got;
  *size = pos.length;
  char head[records::kRecHeader];
  records::RecordHeader h;
  // A short record keeps its whole length as the size and its header is never read, which matches
  // what file_record does with it.
  if (pos.length < records::kRecHeader) return Read::found;  // tag and form stay 0
  read_itm(&pos, head, sizeof head);
  records::decode_header(std::string_view(head, sizeof head), &h);
  rec->stamp = h.stamp;
  rec->tag = h.tag;
  rec->form = h.form;
  *size = pos.length - records::kRecHeader;
  return Read::found;
}

bool Project::note(const char* word, int m, int n, int k, records::Note* note, std::string* why) const {
  std::string ignored;
  // A local string stands in for `why`, so every later assignment to *why is valid even when the
  // caller passed none.
  if (!why) why = &ignored;
  why->clear();
  const std::string key = records::record_key(word, m, n, k);
  std::string body;
  Read got = read(key, &body);
  // A record that does not exist returns false with `why` left empty, which is how callers tell
  // "none" from "broken".
  if (got == Read::missing) return false;
  if (got == Read::unchecked) {
    *why = key + " lies in a damaged part of the Project File";
    return false;
  }
  if (!records::decode_note(body, note)) {
    *why = key + " is not a whole " + (std::string(word) == records::kSetWord ? "Set" : "Comment");
    return false;
  }
  // A missing companion is no fault: the note keeps the member names exactly as its entries hold
  // them.
  const std::string names_key = records::names_key(key);
  got = read(names_key, &body);
  if (got == Read::unchecked) {
    *why = names_key + " lies in a damaged part of the Project File";
    return false;
  }
  if (got == Read::found && !records::decode_names(body, note, why)) {
    *why = names_key + ": " + *why;
    return false;
  }
  return true;
}

bool Project::journal(std::vector<records::UndoEntry>* entries) const {
  std::string body;
  entries->clear();
  // Missing and damaged both return false, with `entries` left empty.
  if (read(records::kUndoKey, &body) != Read::found) return false;
  *entries = records::decode_undo(body);
  return true;
}

bool read_sums(const Project& p, const std::string& file, int m, int n, std::vector<records::Sum>* sums,
               std::string* why) {
  const std::string key = records::sums_key(file, m, n);
  std::string body;
  // sums is cleared before reading, so a missing companion returns true with an empty list.
  sums->clear();
  const Read got = p.read(key, &body);
  if (got == Read::unchecked) {
    *why = key + ": the checksums lie in a damaged group";
    return false;
  }
  if (got == Read::found && !records::decode_sums(body, sums, why)) {
    *why = key + ": " + *why;
    // Cleared again so that a failure never leaves a partly decoded list behind.
    sums->clear();
    return false;
  }
  return true;
}

Rebuild rebuild(const Project& p, const std::string& file, int m, int n, int16_t highest,
                int16_t lowest, const std::function<bool(int16_t, const script::PieceText&)>& each,
                Verify verify) {
  Rebuild result;
  // fail records the failing revision and the full record key, and returns a copy of result, so
  // each check can end the rebuild in one return.
  auto fail = [&](int16_t r, std::string why) {
    result.ok = false;
    result.failed = r;
    result.why = records::record_key(file, m, n, r) + ": " + std::move(why);
    return result;
  };
  std::vector<records::Sum> sums;
  if (!read_sums(p, file, m, n, &sums, &result.why)) {
    result.ok = false;
    // A companion problem is charged to `highest`, because no text at all can be vouched for.
    result.failed = highest;
    return result;
  }
  script::PieceText text;
  // r is an int so the loop ends even when `lowest` is the smallest int16_t value; a loop variable
  // of type int16_t would wrap around there.
  for (int r = highest; r >= lowest; --r) {
    const int16_t rev = static_cast<int16_t>(r);
    FileRecord rec;
    Read got = p.file_record(file, m, n, r, &rec);
    if (got == Read::unchecked) return fail(rev, "the record lies in a damaged group");
    if (got == Read::missing) return fail(rev, "no such File Record");
    if (rec.tag != records::kTag) return fail(rev, "not a File Record (no 'E' tag)");
    // The highest revision must be stored whole and seeds the text. Each lower one is a script
    // applied to the text just built, the one for revision r + 1.
    if (r == highest) {
      if (rec.form != records::kFull) return fail(rev, "the highest revision is not stored whole");
      text.assign(std::move(rec.body));
    } else {
      if (rec.form != records::kScript) return fail(rev, "a lower revision is not stored as a script");
      script::ApplyShortfall shortfall;
      text.apply(std::move(rec.body), &shortfall);
      if (shortfall.source_short)
        return fail(rev, "the script runs past the end of revision " + std::to_string(r + 1));
      if (shortfall.script_short) return fail(rev, "the script ends inside an INSERT");
    }
    // The checksum is compared before `each` sees the text, so a mismatch is reported and never
    // handed out. Example: with highest 5, lowest 2 and Verify::lowest, only revision 2 is
    // compared, while 5, 4 and 3 serve only as steps.
    if (verify == Verify::every || r == lowest) {
      if (const records::Sum* s = records::find_sum(sums, rev)) {
        if (records::text_sum(text.str()) != s->crc) return fail(rev, "the text does not match its checksum");
        ++result.summed;
      } else {
        ++result.unsummed;
      }
    }
    // Stopping at the caller's request is not a failure: ok stays true.
    if (!each(rev, text)) break;
  }
  return result;
}

Rebuild revision_text(const Project& p, const std::string& file, int m, int n, int16_t highest,
                      int16_t r, std::string* text) {
  // Setting `lowest` to r ends the rebuild at r. The callback copies the text out only there, and
  // Verify::lowest checks that one text alone.
  return rebuild(
      p, file, m, n, highest, r,
      [&](int16_t at, const script::PieceText& t) {
        if (at == r) *text = t.str();
        return true;
      },
      Verify::lowest);
}

// Example: m 1 and n 2 give "1.2".
std::string version_name(int m, int n) { return std::to_string(m) + "." + std::to_string(n); }

}  // namespace project
