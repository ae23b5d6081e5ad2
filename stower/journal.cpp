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

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void discard_previous_journal() {
  RunState& g = run_state();
  std::string body;
  int r = records::read_body(g.handle, records::kUndoKey, &body);
  if (r < 0) fail_exit(undo_access);
  if (r == 0) return;
  std::vector<std::string> strings = records::decode_strings(body);
  records::delete_item(g.handle, records::kUndoKey);
  for (const std::string& s : strings)
    if (starts_with(s, records::kOldPrefix)) records::delete_item(g.handle, s);
}

}  // namespace

void journal_change(const std::string& key, bool may_create) {
  RunState& g = run_state();
  if (g.first_change) {
    g.first_change = false;
    discard_previous_journal();
  }
  if (!journalled().insert(key).second) return;
  std::string body;
  int r = records::read_body(g.handle, key, &body);
  if (r < 0) {
    use_key(key);
    fail_exit(no_file_record);
  }
  std::string entry;
  if (r == 1) {
    entry = records::kOldPrefix + key;
    if (records::write_body(g.handle, entry, body) < 0) fail_exit(create_undo);
  } else if (may_create) {
    entry = records::kNewPrefix + key;
  } else {
    return;
  }
  if (records::append_body(g.handle, records::kUndoKey, records::encode_name(entry)) < 0)
    fail_exit(create_undo);
}

void undo_prepare(bool ask) {
  RunState& g = run_state();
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
  const std::vector<std::string> strings = records::decode_strings(body);
  const size_t prefix = std::char_traits<char>::length(records::kOldPrefix);
  for (const std::string& s : strings) {
    if (s.size() <= prefix) continue;
    const std::string key = s.substr(prefix);
    if (starts_with(s, records::kOldPrefix)) {
      std::string saved;
      if (records::read_body(g.handle, s, &saved) != 1) fail_exit(undo_access);
      use_key(key);
      if (records::write_body(g.handle, key, saved) < 0) fail_exit(create_file_record);
      records::delete_item(g.handle, s);
      if (key[0] != '*') {
        size_t star = key.find('*');
        std::string file = key.substr(0, star);
        std::string revision;
        if (star != std::string::npos) {
          size_t next = key.find('*', star + 1);
          revision = key.substr(star + 1, next == std::string::npos ? std::string::npos : next - star - 1);
        }
        say("File '%s' undone to revision %s\n", file.c_str(), revision.c_str());
      }
    } else if (starts_with(s, records::kNewPrefix)) {
      records::delete_item(g.handle, key);
    }
  }
  records::delete_item(g.handle, records::kUndoKey);
  say("\n\aUndo process is complete!\n");
}

}  // namespace stower
