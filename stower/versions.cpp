// versions.cpp - versions and their members: -v, the version queries that
// the other commands share, and reading a member's text.
#include <algorithm>
#include <climits>

#include "platform/platform.h"
#include "platform/text.h"
#include "stower/stower.h"

namespace stower {

using records::FileEntry;

namespace {

// Item bodies are 32-bit: a text must leave room for the record header.
constexpr size_t kTextMax = static_cast<size_t>(INT32_MAX) - records::kRecHeader;

}  // namespace

// A file is usable only when it can be looked at and is writable; read_only starts true, so a
// failed look also counts as unusable.
FileLook look_at(const std::string& name) {
  FileLook look;
  bool read_only = true;
  look.usable = plat::file_look(name.c_str(), &look.stamp, &read_only) && !read_only;
  return look;
}

// A look passed in as `seen` (taken earlier by list_from_directory) saves a second look. The stamp
// is set before the file is read, but the text is set only on ok. Checks run in order: look, read,
// size, NUL, Ctrl+Z.
TextRead read_member(const std::string& name, uint32_t* stamp, std::string* text, const FileLook* seen) {
  const char* path = name.c_str();
  const FileLook look = seen ? *seen : look_at(name);
  if (!look.usable) return TextRead::inaccessible;
  *stamp = look.stamp;
  std::string bytes;
  if (!plat::read_whole_file(path, &bytes)) {
    // A folder or a FIFO is no file to store; a regular file that will not
    // read is a fault.
    return plat::is_regular_file(path) ? TextRead::unreadable : TextRead::inaccessible;
  }
  // The size check comes before the byte scans, so a text too large for a 32-bit body is refused
  // without being scanned.
  if (bytes.size() > kTextMax) return TextRead::unstorable;
  // A stored text ends at its first NUL and at a 0x1A: a file holding
  // either before its very end would come back cut short.
  if (bytes.find('\0') != std::string::npos) return TextRead::unstorable;
  // A Ctrl+Z is allowed only as the last byte: in a 10-byte file, one at index 9 gives z + 1 == 10
  // and passes; one at index 4 is refused.
  size_t z = bytes.find(plat::kCtrlZ);
  if (z != std::string::npos && z + 1 != bytes.size()) return TextRead::unstorable;
  plat::make_text(&bytes);
  *text = std::move(bytes);
  return TextRead::ok;
}

// Returns true when the caller must skip the file. Inaccessible and unreadable files share one
// message; only an unstorable file is told its cause.
bool refuse_member(TextRead result, const std::string& name) {
  switch (result) {
    case TextRead::ok: return false;
    case TextRead::inaccessible:
    case TextRead::unreadable: say("Unable to access File '%s' - Skipping\n", name.c_str()); break;
    case TextRead::unstorable:
      say("File '%s' holds a NUL or Ctrl+Z byte that a Project File cannot keep - Skipping\n",
          name.c_str());
      break;
  }
  return true;
}

// Sets g.m and g.n to the newest version in the Version List. A Project File without a Version
// List ends the run.
void latest_version() {
  RunState& g = run_state();
  std::string body;
  if (records::read_body(g.handle, records::kVersionListKey, &body) != 1)
    fail_exit(no_version_list, records::kVersionListKey);
  records::Version v = records::latest_version(records::decode_version_list(body));
  g.m = v.m;
  g.n = v.n;
}

// The directory is cleared first, so a missing Directory leaves it empty and gives -1, while a
// present but empty one gives 0.
int load_directory() {
  RunState& g = run_state();
  set_directory({});
  std::string body;
  if (records::read_body(g.handle, records::directory_key(g.m, g.n), &body) != 1) return -1;
  set_directory(records::decode_directory(body));
  return static_cast<int>(g.directory.size());
}

// Used when no names were given: the version's own members become g.files. The sort must come
// before the looks are taken, because g.looks[i] belongs to g.files[i] by index.
int list_from_directory() {
  RunState& g = run_state();
  std::string body;
  const std::string key = records::directory_key(g.m, g.n);
  if (records::read_body(g.handle, key, &body) != 1) fail_exit(no_version_directory, key);
  g.files.clear();
  for (std::string& name : records::decode_directory(body)) {
    FileEntry e;
    e.name = std::move(name);
    g.files.push_back(std::move(e));
  }
  // The directory is stored in name order as a rule: checked in one pass.
  const auto by_name = [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; };
  if (!std::is_sorted(g.files.begin(), g.files.end(), by_name)) std::sort(g.files.begin(), g.files.end(), by_name);
  g.looks.clear();
  for (FileEntry& e : g.files) {
    g.looks.push_back(look_at(e.name));
    e.stamp = g.looks.back().stamp;
  }
  return static_cast<int>(g.files.size());
}

// The latest version is looked up only when none was requested. A missing Directory ends the run,
// and an empty file list falls back to the version's members.
void select_version() {
  RunState& g = run_state();
  if (!g.requested) {
    latest_version();
    say("Latest version is %d.%d\n", g.m, g.n);
  }
  if (load_directory() == -1) fail_exit(no_such_version);
  if (g.files.empty()) list_from_directory();
}

// Gives -1 when the member has no Revision List at M.N.
int16_t highest_revision(const std::string& file, int m, int n) {
  RunState& g = run_state();
  std::string body;
  if (records::read_body(g.handle, records::revision_list_key(file, m, n), &body) != 1)
    return -1;
  return records::highest_revision(records::decode_revision_list(body));
}

// g.directory keeps the stored order, and sorted_names is a sorted copy for the binary search in
// in_directory. Every change to the directory must pass through here, or the two drift apart.
void set_directory(std::vector<std::string> names) {
  RunState& g = run_state();
  g.directory = std::move(names);
  g.sorted_names = g.directory;
  if (!std::is_sorted(g.sorted_names.begin(), g.sorted_names.end()))
    std::sort(g.sorted_names.begin(), g.sorted_names.end());
}

bool in_directory(const std::string& name) {
  const auto& d = run_state().sorted_names;
  return std::binary_search(d.begin(), d.end(), name);
}

// A stored stamp at or after the project stamp cannot show a change: with a project stamp of 1000,
// a stored 1000 is uncertain. An unknown project stamp makes every stamp uncertain.
bool stamp_uncertain(uint32_t stored_stamp) {
  const RunState& g = run_state();
  return !g.project_stamp_known || stored_stamp >= g.project_stamp;
}

// Revision 0 of a member: its Revision List and File Record.  Nothing is
// written for a file that cannot be read or stored.
bool store_first_revision(const std::string& file, int m, int n, const FileLook* look) {
  RunState& g = run_state();
  uint32_t stamp = 0;
  std::string text;
  // The file is read and checked before anything is journaled, so a skipped file leaves no item
  // behind.
  if (refuse_member(read_member(file, &stamp, &text, look), file)) return false;

  const std::string list_key = records::revision_list_key(file, m, n);
  journal_change(list_key, true);
  std::string zero;
  // The new Revision List holds the single 16-bit revision 0.
  records::put16(&zero, 0);
  if (records::write_body(g.handle, list_key, zero) < 0) fail_exit(create_revision_list, list_key);

  const std::string key = records::record_key(file, m, n, 0);
  journal_change(key, true);
  if (records::write_record(g.handle, key, records::encode_header(stamp, records::kFull), text) < 0)
    fail_exit(create_file_record, key);
  add_sum(file, m, n, 0, text, true);
  announce("File '%s' added at %d.%d.0\n", file.c_str(), m, n);
  return true;
}

namespace {

// Makes a file a member of version M.N with revision 0.
void add_file(const std::string& file, int m, int n, const FileLook& look) {
  store_first_revision(file, m, n, &look);
}

}  // namespace

// A version without a Directory is created whole: its Version List entry and a Directory naming
// every requested file are written before any file is read; then each file is added using the look
// taken for it.
void version_command() {
  RunState& g = run_state();
  if (load_directory() == -1) {
    say("Processing New Version %d.%d\n", g.m, g.n);
    journal_change(records::kVersionListKey, true);
    if (records::append_body(g.handle, records::kVersionListKey, records::encode_version(g.m, g.n)) < 0)
      fail_exit(create_version_list, records::kVersionListKey);
    std::string names;
    for (const FileEntry& e : g.files) names += records::encode_name(e.name);
    const std::string key = records::directory_key(g.m, g.n);
    journal_change(key, true);
    if (records::write_body(g.handle, key, names) < 0) fail_exit(create_version_directory, key);
    std::vector<std::string> members;
    for (const FileEntry& e : g.files) members.push_back(e.name);
    set_directory(std::move(members));
    for (size_t i = 0; i < g.files.size(); ++i) add_file(g.files[i].name, g.m, g.n, g.looks[i]);
    return;
  }
  // An existing version keeps its members; only names not yet in it are added, and they are
  // appended to its Directory in one write after the loop.
  if (g.directory.empty())
    say("Version %d.%d was empty\n", g.m, g.n);
  else
    say("Version %d.%d had %d files\n", g.m, g.n, static_cast<int>(g.directory.size()));
  std::string added;
  for (size_t i = 0; i < g.files.size(); ++i) {
    const FileEntry& e = g.files[i];
    if (in_directory(e.name)) {
      say("File '%s' already exists at %d.%d - Skipped\n", e.name.c_str(), g.m, g.n);
    } else {
      add_file(e.name, g.m, g.n, g.looks[i]);
      added += records::encode_name(e.name);
    }
  }
  const std::string key = records::directory_key(g.m, g.n);
  // The Directory is journaled and read back before the append; the append is made only when at
  // least one name was added.
  journal_change(key, false);
  std::string body;
  if (records::read_body(g.handle, key, &body) != 1) fail_exit(no_version_directory, key);
  if (!added.empty() && records::append_body(g.handle, key, added) < 0)
    fail_exit(no_version_directory, key);
}

}  // namespace stower
