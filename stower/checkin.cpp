// checkin.cpp - storing new revisions (-i, -c): reverse deltas that always
// rebuild exactly.
//
// For a changed file whose highest revision is R:
//  1. nothing is written until the file has been read, the comparison tool
//     has run to its end and left a script, and the script has been
//     checked: applied in memory to the new text exactly as the appliers
//     apply it, it must give R's stored text byte for byte;
//  2. a script that fails the check gets R's exact lines in place of its
//     text lines (the tool writes them in display form); failing again,
//     the script that deletes the whole new text and inserts R's text
//     verbatim (script::exact_script, which the comparison tool's -x
//     shares); failing even that, the file is skipped and nothing changes;
//  3. every item is journalled before its first change, so the run can be
//     taken back;
//  4. before the run's first change the Item File passes its whole check,
//     and the records each changed member's check-in builds on (the highest
//     revision, which becomes a script, its Revision List and its checksums,
//     which are extended) are verified: damage stops the run with nothing
//     changed, so nothing is ever added on top of a text that no longer
//     reads as it was stored;
//  5. every revision stored gets the checksum of its text in its file's
//     "*sums*" companion, journalled like its record.
#include "project/project.h"
#include "script/apply_memory.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "stower/stower.h"

namespace stower {

namespace {

// The script file as a stored text: read as text.
bool read_script(std::string* script) {
  std::string bytes;
  if (!plat::read_whole_file(temp_script(), &bytes)) return false;
  *script = plat::text_of(bytes);
  return true;
}

// Texts this large (old and new together) are stored through a cache of
// kBigTextCache blocks (2 MB).
constexpr size_t kBigText = 1 << 20;
constexpr int kBigTextCache = 4096;

const std::string& program_path(const char* name, std::string* cache, bool* looked) {
  if (!*looked) {
    *cache = plat::find_program(name);
    *looked = true;
  }
  return *cache;
}

}  // namespace

namespace {
std::string g_temp_text, g_temp_script;  // this run's names; empty until chosen
}  // namespace

namespace {

// The process number in a temporary file's name "$$TEMP$$.PID.$T$",
// "$$TEMP$$.PID-K.$S$"; 0 when the name is not of that form.
int temp_owner(const std::string& name) {
  const std::string stem = "$$TEMP$$.";
  if (name.rfind(stem, 0) != 0) return 0;
  size_t at = stem.size();
  long pid = 0;
  size_t digits = 0;
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 10; ++at, ++digits)
    pid = pid * 10 + (name[at] - '0');
  if (digits == 0 || pid > 0x7FFFFFFF) return 0;
  if (at < name.size() && name[at] == '-') {
    size_t k = ++at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    if (at == k) return 0;
  }
  const std::string tail = name.substr(at);
  return tail == ".$T$" || tail == ".$S$" ? static_cast<int>(pid) : 0;
}

// The temporary files that killed runs left: those of processes that no
// longer exist are removed, once a run.
void remove_litter() {
  static bool done = false;
  if (done) return;
  done = true;
  const int own = plat::process_id();
  for (const std::string& name : plat::dir_search("$$TEMP$$.*")) {
    const int pid = temp_owner(name);
    if (pid > 0 && pid != own && !plat::process_alive(pid)) plat::remove_file(name.c_str());
  }
}

}  // namespace

void require_writable_folder() {
  if (!plat::folder_writable(".")) {
    say("The current folder is not writable: stower keeps its temporary files there\n");
    fail_exit(folder_not_writable);
  }
  remove_litter();
}

const char* temp_text() {
  RunState& g = run_state();
  if (!g.temps_in_use || g_temp_text.empty()) {
    const std::string pid = std::to_string(plat::process_id());
    for (int k = 0;; ++k) {
      std::string stem = "$$TEMP$$.";
      stem += pid;
      if (k > 0) {
        stem += '-';
        stem += std::to_string(k);
      }
      g_temp_text = stem + ".$T$";
      g_temp_script = stem + ".$S$";
      plat::FileFault why;
      int fd = plat::file_create_new(g_temp_text.c_str(), 0600, &why);
      if (fd >= 0) {
        plat::file_close(fd);
        break;
      }
      if (why != plat::FileFault::exists || k >= 1000) {
        require_writable_folder();
        fail_exit(write_error, g_temp_text);
      }
    }
    g.temps_in_use = true;
  }
  return g_temp_text.c_str();
}

const char* temp_script() {
  temp_text();
  return g_temp_script.c_str();
}

void remove_temps() {
  if (!g_temp_text.empty()) {
    plat::remove_file(g_temp_text.c_str());
    plat::remove_file(g_temp_script.c_str());
  }
  run_state().temps_in_use = false;
}

void extract_text(const char* path, const std::string& text) {
  run_state().temps_in_use = true;
  if (!plat::write_whole_file(path, text)) {
    fail_exit(write_error, path);
  }
}

int run_varix(const std::string& file, const char* old_text, const char* script) {
  static std::string path;
  static bool looked = false;
  const bool first = !looked;
  const std::string& program = program_path("varix", &path, &looked);
  if (program.empty()) {
    if (first) say("The comparison tool 'varix' was found neither in %s nor on PATH\n",
                   plat::own_folder().c_str());
    return -1;
  }
  plat::remove_file(script);  // only a script written by this run counts
  // What the tool says goes out among this run's own lines, in their order
  // (behind an announcement still held, it waits too).
  std::string said;
  int status = plat::run_child(program, {"varix", std::string("-o=") + script, child_argument(file),
                                         child_argument(old_text)},
                               &said);
  if (!said.empty()) say("%s", said.c_str());
  return status;
}

int run_peekvarix(const char* script, const std::string& file, const std::string& listing) {
  static std::string path;
  static bool looked = false;
  const std::string& program = program_path("peekvarix", &path, &looked);
  if (program.empty()) return -1;
  return plat::run_child(program, {"peekvarix", child_argument(script), child_argument(file),
                                   child_argument(listing)});
}

void add_sum(const std::string& file, int m, int n, int16_t r, std::string_view text, bool first) {
  RunState& g = run_state();
  const std::string key = records::sums_key(file, m, n);
  journal_change(key, true);
  const std::string entry = records::encode_sum(r, text);
  if ((first ? records::write_body(g.handle, key, entry) : records::append_body(g.handle, key, entry)) < 0)
    fail_exit(create_file_record, key);
}

std::string damage_under(const std::string& file, int m, int n, int16_t r) {
  RunState& g = run_state();
  const std::string list_key = records::revision_list_key(file, m, n);
  std::string body;
  if (records::read_body(g.handle, list_key, &body) != 1) return "";  // the check-in's own error
  std::string why = records::revision_list_fault(body);
  if (!why.empty()) return list_key + ": " + why;

  const std::string sums_key = records::sums_key(file, m, n);
  std::vector<records::Sum> sums;
  if (records::read_body(g.handle, sums_key, &body) == 1) {
    if (!records::decode_sums(body, &sums, &why)) return sums_key + ": " + why;
    if (!sums.empty() && sums.back().revision > r)
      return sums_key + ": names revision " + std::to_string(sums.back().revision) + ", above the highest";
  }

  const std::string key = records::record_key(file, m, n, r);
  if (records::read_body(g.handle, key, &body) != 1) return "";
  records::RecordHeader header;
  if (!records::decode_header(body, &header) || header.tag != records::kTag)
    return key + ": not a File Record";
  if (header.form != records::kFull) return key + ": the highest revision is not stored whole";
  const records::Sum* sum = records::find_sum(sums, r);
  if (sum && records::text_sum(std::string_view(body).substr(records::kRecHeader)) != sum->crc)
    return key + ": the text does not match its checksum";
  return "";
}

int16_t store_revision(const std::string& file, int m, int n, int16_t r, const uint32_t* stored_stamp,
                       const FileLook* look) {
  RunState& g = run_state();
  const FileLook own = look ? *look : look_at(file);
  if (!own.usable) {
    say("Unable to access File '%s' - Skipping\n", file.c_str());
    return -1;
  }
  uint32_t stamp = own.stamp;
  const std::string key = records::record_key(file, m, n, r);
  // The stamp alone tells an unchanged file: its stored text is read only
  // for a file that changed.
  records::RecordHeader header;
  if (!stored_stamp) {
    if (records::read_record_header(g.handle, key, &header) != 1) fail_exit(no_file_record, key);
    stored_stamp = &header.stamp;
  }
  const bool uncertain = stamp == *stored_stamp && stamp_uncertain(*stored_stamp);
  if (stamp == *stored_stamp && !uncertain) return -1;  // unchanged
  // The stored body, then its text alone: a big text is held once.
  std::string old_text;
  if (records::read_body(g.handle, key, &old_text) != 1 || !records::decode_header(old_text, &header))
    fail_exit(no_file_record, key);
  char old_head[records::kRecHeader];
  old_text.copy(old_head, sizeof old_head);
  old_text.erase(0, records::kRecHeader);

  std::string new_text;
  const TextRead got = read_member(file, &stamp, &new_text, &own);
  if (refuse_member(got, file)) {
    if (got == TextRead::unreadable || got == TextRead::unstorable) ++g.unstored;
    return -1;
  }
  // Same stamp in the second of the last change: the contents decide.
  if (uncertain && new_text == old_text) return -1;
  if (r == kLastNumber) {
    refuse_number(key);
    return -1;
  }

  extract_text(temp_text(), old_text);
  int status = run_varix(file, temp_text(), temp_script());
  std::string tool_script;
  bool compared = status == 0 && read_script(&tool_script);
  std::string script;
  bool exact = compared && script::exact_script(tool_script, new_text, old_text, &script);
  remove_temps();
  if (!compared) {
    say("Unable to compare File '%s' - Skipping\n", file.c_str());
    ++g.unstored;
    return -1;
  }
  if (!exact) {
    ++g.unstored;
    say("Revision %d.%d.%d of File '%s' would not rebuild exactly - Skipping\n", m, n, r,
        file.c_str());
    return -1;
  }

  // The journal saves the cached blocks that a write may change in one
  // batch: while a big text changes, a larger cache makes those batches
  // large, so the text goes under a few flushes instead of one every few
  // blocks.
  if (old_text.size() + new_text.size() > kBigText) project::set_cache_limit(kBigTextCache);

  // Room for reading the new record back is taken before the first
  // change, so that memory refused ends the run with nothing changed; its
  // pages are touched only once the old text has gone.
  std::string back;
  back.reserve(records::kRecHeader + new_text.size());

  // Revision R becomes the script; it keeps its stamp.  Its old body is
  // journalled from memory, and then let go before the new text is
  // written.
  const std::string old_record = records::encode_header(header.stamp, records::kScript) + script;
  journal_record(key, std::string_view(old_head, sizeof old_head), old_text);
  std::string().swap(old_text);
  if (records::write_body(g.handle, key, old_record) < 0) fail_exit(create_file_record, key);

  const int16_t next = static_cast<int16_t>(r + 1);
  const std::string new_key = records::record_key(file, m, n, next);
  const std::string new_head = records::encode_header(stamp, records::kFull);  // the text follows it unmoved
  journal_change(new_key, true);
  if (records::write_record(g.handle, new_key, new_head, new_text) < 0) fail_exit(create_file_record, new_key);
  add_sum(file, m, n, next, new_text, false);

  const std::string list_key = records::revision_list_key(file, m, n);
  journal_change(list_key, false);
  std::string list;
  if (records::read_body(g.handle, list_key, &list) != 1) fail_exit(no_revision_list, list_key);
  std::string entry;
  records::put16(&entry, next);
  if (records::append_body(g.handle, list_key, entry) < 0) fail_exit(create_revision_list, list_key);

  // The revision is reported only once it reads back: both records as
  // written, and the Revision List naming it as the highest.  Otherwise
  // the run ends with the error, and -u takes it back.
  auto reads_back = [&](const std::string& k, std::string_view head, std::string_view text) {
    if (records::read_body(g.handle, k, &back) != 1 || back.size() != head.size() + text.size() ||
        back.compare(0, head.size(), head) != 0 || back.compare(head.size(), text.size(), text) != 0)
      fail_exit(create_file_record, k);
  };
  reads_back(new_key, new_head, new_text);
  reads_back(key, old_record, {});
  if (records::read_body(g.handle, list_key, &back) != 1 ||
      records::highest_revision(records::decode_revision_list(back)) != next)
    fail_exit(create_revision_list, list_key);

  announce("File '%s' added at %d.%d.%d\n", file.c_str(), m, n, next);
  return next;
}

namespace {

// Before the first change: the items the run is likely to change (those
// of every member whose stamp differs, the undo journal and the copies it
// discards) are announced, so that the block journal saves their blocks
// under one flush instead of a flush each time the cache lets a changed
// one go.  A guess: what it misses is saved as before.
//
// What it reads of each member (its highest revision and the stamp that
// revision's File Record holds) is kept for the check-in that follows, so
// no member is looked up twice; storing one member changes no record of
// another.
struct Probe {
  bool read = false;   // the two fields below are known
  int16_t r = -1;      // the highest revision
  uint32_t stamp = 0;  // the stamp its File Record holds
};

std::vector<Probe> announce_run() {
  RunState& g = run_state();
  // Every member's records are read before anything changes: each group
  // is walked at most once, however long the groups are.
  const project::ReadingPhase reading(g.handle);
  std::vector<Probe> probes(g.files.size());
  std::vector<size_t> changed;  // members whose stamp differs
  std::vector<std::string> keys;
  for (size_t i = 0; i < g.files.size(); ++i) {
    const records::FileEntry& e = g.files[i];
    const FileLook& look = g.looks[i];
    if (!in_directory(e.name) || !look.usable) continue;
    const uint32_t stamp = look.stamp;
    int16_t r = highest_revision(e.name, g.m, g.n);
    const std::string key = records::record_key(e.name, g.m, g.n, r);
    records::RecordHeader header;
    if (records::read_record_header(g.handle, key, &header) != 1) continue;
    probes[i] = Probe{true, r, header.stamp};
    if (header.stamp == stamp) continue;
    changed.push_back(i);
    const std::string list = records::revision_list_key(e.name, g.m, g.n);
    const std::string sums = records::sums_key(e.name, g.m, g.n);
    for (const std::string& k : {key, records::record_key(e.name, g.m, g.n, r + 1), list, sums})
      keys.push_back(k);
    keys.push_back(records::saved_entry(key));
    keys.push_back(records::saved_entry(list));
    keys.push_back(records::saved_entry(sums));
  }
  if (keys.empty()) return probes;
  keys.push_back(records::kUndoKey);
  std::string undo;
  if (records::read_body(g.handle, records::kUndoKey, &undo) == 1)
    for (const records::UndoEntry& e : records::decode_undo(undo))
      if (e.kind == records::UndoKind::saved) keys.push_back(e.text);

  // Nothing is written over damage: the Item File as a whole, then the
  // records each check-in builds on.
  std::string damage = project::damage_in_file(g.handle, &g.items_checked);
  if (!damage.empty()) fail_exit(damaged_record, damage);
  for (size_t i : changed) {
    damage = damage_under(g.files[i].name, g.m, g.n, probes[i].r);
    if (!damage.empty()) fail_exit(damaged_record, damage);
  }
  records::announce_changes(g.handle, keys);
  return probes;
}

}  // namespace

void store_command() {
  RunState& g = run_state();
  select_version();
  require_writable_folder();
  const std::vector<Probe> probes = announce_run();
  bool updated = false;
  for (size_t i = 0; i < g.files.size(); ++i) {
    records::FileEntry& e = g.files[i];
    if (ctrl_c_seen()) break;
    if (!in_directory(e.name)) {
      say("File '%s' not in version %d.%d. Use '-v' to add\n", e.name.c_str(), g.m, g.n);
      continue;
    }
    const Probe& p = probes[i];
    int16_t r = p.read ? p.r : highest_revision(e.name, g.m, g.n);
    if (r < 0) {
      // A member that -v could not store: its first revision, once it can be.
      if (store_first_revision(e.name, g.m, g.n)) {
        e.updated = 1;
        e.revision = 0;
        updated = true;
      }
      continue;
    }
    int16_t stored = store_revision(e.name, g.m, g.n, r, p.read ? &p.stamp : nullptr, &g.looks[i]);
    if (stored >= 0) {
      e.updated = 1;
      e.revision = stored;
      updated = true;
    }
  }
  if (!ctrl_c_seen() && g.comment) {
    if (updated)
      comment_entry();
    else
      say("No files were updated. Comment will not be entered.\n");
  }
}

}  // namespace stower
