// notes.cpp - comments (-c) and sets (-s): typed text attached to revisions.
#include <cstring>

#include "platform/platform.h"
#include "stower/stower.h"

namespace stower {

namespace {

// Lines typed on standard input (read as text) until its end, without
// their line ends.  A line longer than the 513-character line buffer is
// kept in pieces of 513 characters, each a line of its own, so nothing is
// lost and no buffer overruns; a NUL ends the line's stored text.
std::vector<std::string> read_text_lines() {
  std::vector<std::string> lines;
  plat::InStream in;
  in.attach_stdin(plat::Mode::text, 16384);
  char buf[kTextLine];
  bool continued = false;  // the last piece filled the buffer without a line end
  for (size_t n; (n = in.read_line(buf, sizeof buf)) > 0;) {
    bool ends = buf[n - 1] == '\n';
    if (ends) --n;
    if (!(continued && ends && n == 0)) lines.emplace_back(buf, ::strnlen(buf, n));
    continued = !ends && n == sizeof buf - 1;
  }
  return lines;
}

// Only line ends and blanks: no text at all.
bool no_text(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (line.find_first_not_of(" \t\r\f\v") != std::string::npos) return false;
  return true;
}

struct NoteKind {
  const char* word;     // "comment" or "set"
  const char* prompt;
  const char* nothing;  // no text typed
};

constexpr NoteKind kComment = {records::kCommentWord, "Enter comment text. ^D to end.\n",
                               "No Comment saved.\n"};
constexpr NoteKind kSet = {records::kSetWord,
                           "Enter Set text. ^D to end. Text is required or Set will not be saved.\n",
                           "No Set saved.\n"};

// The whole names of a note's members, when an entry cannot hold one: the
// companion item, journalled like the record.  A companion left under the
// key by a damaged file is taken away, so it is never read as this note's.
void store_names(const std::string& note_key, const std::vector<records::Member>& members) {
  RunState& g = run_state();
  const std::string names = records::encode_names(members);
  const std::string key = records::names_key(note_key);
  if (names.empty()) {
    std::string stale;
    if (records::read_body(g.handle, key, &stale) != 1) return;
    journal_change(key, false);
    records::delete_item(g.handle, key);
    return;
  }
  journal_change(key, true);
  if (records::write_body(g.handle, key, names) < 0) fail_exit(create_file_record, key);
}

// Asks for the text and stores the note with the members that `members`
// gives (called once the text is in).  Returns K, or -1 when no text was
// typed and nothing was stored.
template <class Members>
int store_note(const NoteKind& kind, Members members) {
  RunState& g = run_state();
  const int16_t highest = highest_revision(kind.word, g.m, g.n);
  if (highest == kLastNumber) {
    refuse_number(records::record_key(kind.word, g.m, g.n, highest));
    say("%s", kind.nothing);
    return -1;
  }
  const int16_t k = static_cast<int16_t>(highest + 1);
  const std::string key = records::record_key(kind.word, g.m, g.n, k);
  records::Note note;
  note.stamp = plat::now();
  // What the run announced before the prompt lasts before it waits.
  commit_point();
  say("%s", kind.prompt);
  note.lines = read_text_lines();
  if (no_text(note.lines)) {
    say("%s", kind.nothing);
    return -1;
  }
  // Journalled only now that there is something to store: a run that
  // stores nothing leaves the previous run's journal as it was.
  journal_change(key, true);
  note.members = members();
  if (records::write_body(g.handle, key, records::encode_note(note)) < 0) fail_exit(create_file_record, key);
  store_names(key, note.members);
  const std::string list_key = records::revision_list_key(kind.word, g.m, g.n);
  journal_change(list_key, true);
  std::string entry;
  records::put16(&entry, k);
  records::append_body(g.handle, list_key, entry);
  return k;
}

records::Member member_of(const records::FileEntry& e) {
  const RunState& g = run_state();
  records::Member m;
  m.entry = e;
  m.m = g.m;
  m.n = g.n;
  return m;
}

}  // namespace

void comment_entry() {
  RunState& g = run_state();
  int k = store_note(kComment, [&g] {
    std::vector<records::Member> members;
    for (const records::FileEntry& e : g.files)
      if (e.updated) members.push_back(member_of(e));
    return members;
  });
  if (k >= 0) announce("Comment text saved as Comment #%d.%d.%d\n", g.m, g.n, k);
}

void set_entry() {
  RunState& g = run_state();
  int k = store_note(kSet, [&g] {
    std::vector<records::Member> members;
    for (records::FileEntry& e : g.files) {
      if (!e.updated) continue;
      std::string body;
      records::RecordHeader h;
      if (records::read_body(g.handle, records::record_key(e.name, g.m, g.n, e.revision), &body) != 1 ||
          !records::decode_header(body, &h)) {
        say("Unable to access File Record: %s - Skipped!\n", e.name.c_str());
        continue;
      }
      e.stamp = h.stamp;
      members.push_back(member_of(e));
    }
    return members;
  });
  if (k >= 0) announce("Set saved as #%d.%d.%d\n", g.m, g.n, k);
}

void set_command() {
  RunState& g = run_state();
  select_version();
  bool found = false;
  for (records::FileEntry& e : g.files) {
    int16_t r = highest_revision(e.name, g.m, g.n);
    if (r >= 0) {
      e.updated = 1;
      e.revision = r;
      found = true;
    }
  }
  if (found)
    set_entry();
  else
    say("No files were found. Set will not be created.\n");
}

}  // namespace stower
