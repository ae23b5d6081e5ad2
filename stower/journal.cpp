// journal.cpp - the undo journal: -u, and the roll-back after Ctrl+C.
//
// What always holds:
//  1. At most one journal exists: the Undo Record "*undo*" and the saved
//     copies it names.  The first change of a run discards the previous
//     journal before anything else of the run is written.
//  2. Every item a run changes is journalled before its first write: its
//     whole body saved under "*old*KEY", or "*new*KEY" when the run
//     creates it.  Later changes of the same item in the run add nothing.
//  3. Replaying the strings in order restores every item, byte for byte,
//     to its state before the run; a replay's copies go through memory, so
//     no position ever addresses bytes that a write has moved.
//  4. The strings reach the Undo Record in the order of the changes, and
//     the record is whole before anything reads it or the file is closed.
//     The first string of a run is written at once (the record is made
//     where it always was); the "*new*" strings after it wait in memory
//     and go with the next "*old*" string, or at the end of the command
//     (journal_flush), in one append: the record grows by one append per
//     overwritten item instead of one per item, so a run that creates
//     thousands of items does not rewrite its group thousands of times.
//     An item created and not yet listed is lost to an undo only if the
//     program ends through a fatal error of the block store; the items a
//     run overwrites are always listed before their first change.
#include <set>

#include "platform/platform.h"
#include "stower/stower.h"

namespace stower {

namespace {

// Items journalled in this run, so that each is saved once only.
std::set<std::string>& journalled() {
  static std::set<std::string> keys;
  return keys;
}

// "*new*" strings not yet appended to the Undo Record.
std::string& pending() {
  static std::string strings;
  return strings;
}
bool g_record_made = false;  // this run has written its first string

void append_strings(const std::string& strings) {
  RunState& g = run_state();
  g_record_made = true;
  if (records::append_body(g.handle, records::kUndoKey, strings) < 0) fail_exit(create_undo);
}

void discard_previous_journal() {
  RunState& g = run_state();
  std::string body;
  int r = records::read_body(g.handle, records::kUndoKey, &body);
  if (r < 0) fail_exit(undo_access);
  if (r == 0) return;
  const std::vector<records::UndoEntry> entries = records::decode_undo(body);
  records::delete_item(g.handle, records::kUndoKey);
  for (const records::UndoEntry& e : entries)
    if (e.kind == records::UndoKind::saved) records::delete_item(g.handle, e.text);
}

}  // namespace

namespace {

// Journals `key` before its first change in the run: `known`, when given,
// is its body (header and text) as the caller already holds it, so that
// a big text need not be read a second time.
void journal_item(const std::string& key, bool may_create, const std::string_view* known) {
  RunState& g = run_state();
  if (g.first_change) {
    g.first_change = false;
    discard_previous_journal();
  }
  if (!journalled().insert(key).second) return;
  std::string body;
  int r = known ? 1 : records::read_body(g.handle, key, &body);
  if (r < 0) {
    fail_exit(no_file_record, key);
  }
  if (r == 1) {
    const std::string entry = records::saved_entry(key);
    int w = known ? records::write_record(g.handle, entry, known[0], known[1])
                  : records::write_body(g.handle, entry, body);
    if (w < 0) fail_exit(create_undo);
    body.clear();
    body.shrink_to_fit();
    std::string strings;
    strings.swap(pending());
    append_strings(strings + records::encode_name(entry));
  } else if (may_create) {
    const std::string entry = records::encode_name(records::created_entry(key));
    if (g_record_made)
      pending() += entry;
    else
      append_strings(entry);
  }
}

}  // namespace

void journal_change(const std::string& key, bool may_create) { journal_item(key, may_create, nullptr); }

void journal_record(const std::string& key, std::string_view header, std::string_view text) {
  const std::string_view known[2] = {header, text};
  journal_item(key, false, known);
}

void journal_flush() {
  if (pending().empty() || run_state().handle < 0) return;
  std::string strings;
  strings.swap(pending());
  append_strings(strings);
}

void undo_prepare(bool ask) {
  RunState& g = run_state();
  journal_flush();
  std::string body;
  if (records::read_body(g.handle, records::kUndoKey, &body) != 1)
    fail_exit(ask ? no_undo : nothing_to_undo);
  if (!ask) return;
  say("\aPreparing to UNDO previous changes in Project File.\n\n");
  say("WARNING!!  This will remove all changes made in the most recent STOWER.\n");
  say("           You must run STOWER again to reinstate them.\n\n");
  say("NOTE!!     This DOES NOT ALTER any source files on disk.  Only the contents\n");
  say("           of the Project File are altered.\n\n");
  say("Are you sure you want to proceed?  ");
  int key = plat::read_key();
  if (key == 'y' || key == 'Y') {
    say("Yes!\n");
    return;
  }
  say("No!\n");
  fail_exit(undo_refused);
}

void undo_replay() {
  RunState& g = run_state();
  std::string body;
  int r = records::read_body(g.handle, records::kUndoKey, &body);
  if (r < 0) fail_exit(undo_access);
  for (const records::UndoEntry& e : records::decode_undo(body)) {
    if (e.kind == records::UndoKind::saved) {
      std::string saved;
      if (records::read_body(g.handle, e.text, &saved) != 1) fail_exit(undo_access);
      if (records::write_body(g.handle, e.key, saved) < 0) fail_exit(create_file_record, e.key);
      records::delete_item(g.handle, e.text);
      std::string file, revision;
      if (records::split_record_key(e.key, &file, &revision))
        announce("File '%s' undone to revision %s\n", file.c_str(), revision.c_str());
    } else if (e.kind == records::UndoKind::created) {
      records::delete_item(g.handle, e.key);
    }
  }
  records::delete_item(g.handle, records::kUndoKey);
  announce("\n\aUndo process is complete!\n");
}

}  // namespace stower
