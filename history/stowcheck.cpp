// stowcheck.cpp - everything about a Project File that can be checked.
//
// Three levels, each reported item by item on standard output:
//  1. the block file and the Item File: the header, every group's chain,
//     the free chain, each group's records (the Item File's own check);
//  2. the records: the Version List, each Version Directory, each member's
//     Revision List against its File Records (the highest revision whole,
//     every lower one a script), comments and sets and their members (named
//     whole by their companions), the undo journal and its saved copies,
//     and no item that nothing names;
//  3. the texts: every revision of every file rebuilds, no script running
//     past the text it applies to.
// Records are read only from groups that level 1 found sound.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "history/history.h"
#include "project/project.h"
#include "platform/platform.h"
#include "platform/tool_switches.h"

namespace history {

namespace {

constexpr const char* kName = "stowcheck";
constexpr int kClean = 0, kProblems = 1, kCannotOpen = 2;
constexpr const char* kUsageText =
    "usage: stowcheck PROJECT\n"
    "  checks the block file, the Item File, every record and every revision of\n"
    "  a Project File and lists each problem; status 0 clean, 1 problems found,\n"
    "  2 usage or a file that cannot be opened\n";

// A key or text with bytes outside printable ASCII as \xHH.
std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// A name shown between single quotes.
std::string quoted(const std::string& s) {
  std::string out = "'";
  out += shown(s);
  out += '\'';
  return out;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

struct Checker {
  explicit Checker(const Project& project) : p(project) {}
  const Project& p;
  std::vector<std::string> problems;
  std::set<std::string> names;       // every item of the sound groups
  std::set<std::string> referenced;  // items some record names
  long versions = 0, files = 0, revisions = 0, comments = 0, sets = 0;

  void problem(const std::string& key, const std::string& what) {
    problems.push_back(shown(key) + ": " + what);
  }

  // The body of a record another record names; false when it cannot be had.
  bool body(const std::string& key, std::string* b, bool must_exist, const char* kind) {
    referenced.insert(key);
    Read got = p.read(key, b);
    if (got == Read::unchecked) {
      problem(key, "lies in a damaged group; not checked");
      return false;
    }
    if (got == Read::missing) {
      if (must_exist) problem(key, std::string("missing ") + kind);
      return false;
    }
    return true;
  }

  // A list of 16-bit numbers; false when missing or unreadable.
  bool numbers(const std::string& key, std::vector<int16_t>* list, const char* kind) {
    std::string b;
    list->clear();
    if (!body(key, &b, false, kind)) return false;
    if (b.size() % 2 != 0) problem(key, "ends in half an entry");
    *list = records::decode_revision_list(b);
    return true;
  }

  // Revision lists of a version's members, for the notes' members.
  std::map<std::string, std::vector<int16_t>> lists;

  void member(const std::string& file, int m, int n) {
    const std::string list_key = records::revision_list_key(file, m, n);
    std::vector<int16_t> list;
    if (!numbers(list_key, &list, "Revision List")) return;  // never stored: allowed
    ++files;
    lists[file] = list;
    if (list.empty()) {
      problem(list_key, "an empty Revision List (revision 0 is always its first entry)");
      return;
    }
    if (list.front() != 0) problem(list_key, "the first entry is " + std::to_string(list.front()) + ", not 0");
    for (size_t i = 1; i < list.size(); ++i)
      if (list[i] <= list[i - 1]) {
        problem(list_key, "the entries do not ascend: " + std::to_string(list[i - 1]) + " before " +
                              std::to_string(list[i]));
        break;
      }
    const int16_t highest = records::highest_revision(list);
    bool records_ok = true;
    std::set<int16_t> seen;
    for (int16_t r : list) {
      if (!seen.insert(r).second) continue;
      const std::string key = records::record_key(file, m, n, r);
      std::string b;
      referenced.insert(key);
      Read got = p.read(key, &b);
      if (got == Read::unchecked) {
        problem(key, "lies in a damaged group; not checked");
        records_ok = false;
        continue;
      }
      if (got == Read::missing) {
        problem(list_key, "names revision " + std::to_string(r) + ", which has no File Record " + key);
        records_ok = false;
        continue;
      }
      ++revisions;
      records::RecordHeader hd;
      const bool whole_header = records::decode_header(b, &hd);
      if (!whole_header || hd.tag != records::kTag) {
        problem(key, "not a File Record (" + std::string(whole_header ? "no 'E' tag" : "shorter than its header") + ")");
        records_ok = false;
        continue;
      }
      if (r == highest && hd.form != records::kFull) {
        problem(key, "the highest revision is not stored whole (form '" + shown(std::string(1, hd.form)) + "')");
        records_ok = false;
      } else if (r != highest && hd.form != records::kScript) {
        problem(key, std::string("a lower revision is not stored as a script (form '") +
                         shown(std::string(1, hd.form)) + "')");
        records_ok = false;
      }
      if (b.find('\0', records::kRecHeader) != std::string::npos) problem(key, "the text holds a NUL byte");
    }
    if (!records_ok) return;
    // Every revision from the highest down, each script applied to the
    // text above it; revisions the list does not name are rebuilt through too.
    Rebuild rb = rebuild(p, file, m, n, highest, 0, [](int16_t, const std::string&) { return true; });
    if (!rb.ok) {
      problems.push_back(shown(rb.why));
      referenced.insert(records::record_key(file, m, n, rb.failed));
    } else {
      for (int r = 0; r <= highest; ++r) referenced.insert(records::record_key(file, m, n, r));
    }
  }

  void notes(const char* word, int m, int n, const std::vector<std::string>& dir) {
    const bool is_set = std::string(word) == records::kSetWord;
    const std::string list_key = records::revision_list_key(word, m, n);
    std::vector<int16_t> ks;
    if (!numbers(list_key, &ks, "numbers list")) return;
    std::set<int16_t> seen;
    for (size_t i = 0; i < ks.size(); ++i) {
      const int16_t k = ks[i];
      if (!seen.insert(k).second) {
        problem(list_key, "names " + std::string(word) + " " + std::to_string(k) + " twice");
        continue;
      }
      const std::string key = records::record_key(word, m, n, k);
      std::string b;
      if (!body(key, &b, true, is_set ? "Set" : "Comment")) continue;
      ++(is_set ? sets : comments);
      referenced.insert(records::names_key(key));  // its companion, if any, is this record's
      records::Note note;
      records::NoteShape shape;
      if (!records::decode_note(b, &note, &shape)) {
        problem(key, "not a whole " + std::string(is_set ? "Set" : "Comment") + " (no header or no end of text)");
        continue;
      }
      if (shape.tag != records::kTag || shape.form != records::kFull)
        problem(key, "the header's bytes are not 'E' 'F'");
      if (shape.loose != 0)
        problem(key, "ends in part of a member entry (" + std::to_string(shape.loose) + " bytes)");
      if (!whole_names(key, &note)) continue;
      for (const records::Member& mem : note.members) {
        const std::string who = "member " + shown(mem.entry.name) + " " + version_name(mem.m, mem.n) + "." +
                                std::to_string(mem.entry.revision);
        if (mem.m != m || mem.n != n) {
          problem(key, who + " belongs to another version");
          continue;
        }
        if (mem.entry.updated != 1) problem(key, who + ": its updated flag is not 1");
        if (std::find(dir.begin(), dir.end(), mem.entry.name) == dir.end()) {
          problem(key, who + " is not a member of version " + version_name(m, n));
          continue;
        }
        auto it = lists.find(mem.entry.name);
        if (it == lists.end() ||
            std::find(it->second.begin(), it->second.end(), mem.entry.revision) == it->second.end()) {
          problem(key, who + " names a revision that was never stored");
          continue;
        }
        if (is_set) {
          FileRecord rec;
          if (p.file_record(mem.entry.name, m, n, mem.entry.revision, &rec) == Read::found &&
              rec.stamp != mem.entry.stamp)
            problem(key, who + ": its stamp is not its File Record's");
        }
      }
    }
  }

  // The members' whole names from the record's companion, which must
  // match the record; false when it does not (the members are then left
  // unchecked, as their names are unknown).
  bool whole_names(const std::string& key, records::Note* note) {
    const std::string names_key = records::names_key(key);
    std::string b;
    referenced.insert(names_key);
    Read got = p.read(names_key, &b);
    if (got == Read::missing) return true;  // every name fits its entry
    if (got == Read::unchecked) {
      problem(names_key, "lies in a damaged group; not checked");
      return false;
    }
    std::string why;
    if (!records::decode_names(b, note, &why)) {
      problem(names_key, why);
      return false;
    }
    return true;
  }

  void version(int m, int n) {
    ++versions;
    const std::string dir_key = records::directory_key(m, n);
    std::string b;
    if (!body(dir_key, &b, true, "Version Directory")) return;
    if (!b.empty() && b.back() != '\0') problem(dir_key, "the last name has no NUL");
    std::vector<std::string> dir = records::decode_directory(b);
    std::set<std::string> unique;
    lists.clear();
    for (const std::string& f : dir) {
      if (!unique.insert(f).second) {
        problem(dir_key, "names '" + shown(f) + "' twice");
        continue;
      }
      if (!records::member_name_fits(f)) problem(dir_key, quoted(f) + " is no member name");
      member(f, m, n);
    }
    notes(records::kCommentWord, m, n, dir);
    notes(records::kSetWord, m, n, dir);
  }

  void journal() {
    std::string b;
    if (!body(records::kUndoKey, &b, false, "Undo Record")) return;
    if (!b.empty() && b.back() != '\0') problem(records::kUndoKey, "the last string has no NUL");
    for (const records::UndoEntry& e : records::decode_undo(b)) {
      const std::string& s = e.text;
      if (e.kind == records::UndoKind::saved) {
        std::string saved;
        referenced.insert(s);
        Read got = p.read(s, &saved);
        if (got == Read::missing)
          problem(records::kUndoKey, "lists " + shown(s) + ", but the saved copy is missing");
        else if (got == Read::unchecked)
          problem(s, "lies in a damaged group; not checked");
      } else if (e.kind == records::UndoKind::none) {
        problem(records::kUndoKey, quoted(s) + " is neither a saved copy nor a created item");
      }
    }
  }

  void run() {
    names = p.item_names();
    std::string b;
    if (body(records::kVersionListKey, &b, true, "Version List")) {
      if (b.size() % 4 != 0) problem(records::kVersionListKey, "ends in part of an entry");
      std::set<std::pair<int, int>> seen;
      for (const records::Version& v : records::decode_version_list(b)) {
        if (!seen.insert({v.m, v.n}).second) {
          problem(records::kVersionListKey, "lists version " + version_name(v.m, v.n) + " twice");
          continue;
        }
        version(v.m, v.n);
      }
    }
    journal();
    for (const std::string& name : names) {
      if (referenced.count(name)) continue;
      if (starts_with(name, records::kOldPrefix)) {
        problem(name, "a saved copy that the journal does not list");
      } else if (starts_with(name, records::kNamesPrefix)) {
        const std::string record = name.substr(std::char_traits<char>::length(records::kNamesPrefix));
        problem(name, names.count(record) ? "a companion of names whose record no numbers list names"
                                          : "a companion of names without its record");
      } else {
        problem(name, "an item that no record names");
      }
    }
  }
};

}  // namespace

int stowcheck_run(int argc, char** argv) {
  int asked = plat::answer_standard_switch(argc, argv, kName, kUsageText, kProblems);
  if (asked >= 0) return asked;
  if (argc != 2 || argv[1][0] == '-') {
    show_usage(kUsageText);
    return kCannotOpen;
  }
  const std::string path = argv[1];
  Project p;
  if (!p.open(path)) {
    complain(kName, "cannot open '" + path + "' as a Project File" + p.why_not_opened());
    return kCannotOpen;
  }
  std::string out;
  for (const ItmFileFault& f : p.check().faults) out += f.what + "\n";
  Checker c(p);
  c.run();
  for (const std::string& s : c.problems) out += s + "\n";
  const size_t count = p.check().faults.size() + c.problems.size();
  const long items = static_cast<long>(p.check().items), blocks = p.check().blocks;
  p.close();
  auto plural = [](long v, const char* one, const char* many) {
    return std::to_string(v) + " " + (v == 1 ? one : many);
  };
  if (count == 0) {
    out += path + ": no problems (" + plural(c.versions, "version", "versions") + ", " +
           plural(c.files, "file", "files") + ", " + plural(c.revisions, "revision", "revisions") + ", " +
           plural(c.comments, "comment", "comments") + ", " + plural(c.sets, "set", "sets") + "; " +
           plural(items, "item", "items") + " in " + plural(blocks, "block", "blocks") + ")\n";
  } else {
    out += path + ": " + plural(static_cast<long>(count), "problem", "problems") + "\n";
  }
  if (!write_out("", out)) {
    complain(kName, "cannot write standard output");
    return kProblems;
  }
  return count == 0 ? kClean : kProblems;
}

}  // namespace history
