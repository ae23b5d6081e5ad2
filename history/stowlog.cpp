// stowlog.cpp - the history of a Project File, version by version.
//
// The layout (two blanks per level):
//   version M.N: K members
//     FILE
//       M.N.R  DATE  SIZE bytes, +ADDED -TAKEN, whole text | script
//         (the lines revision R added to and took out of R-1; none for 0)
//         comment #M.N.K: FIRST LINE
//     FILE: never stored
//     comment #M.N.K  DATE
//       | TEXT LINE
//       covers FILE M.N.R, ...
//     set #M.N.K  DATE
//       | TEXT LINE
//       holds FILE M.N.R, ...
//   undo: the last run: -c of 3 files, comment #1.0.4
//         (with -v, the items an undo would restore and remove as well)
// Names and typed texts are shown with bytes outside printable ASCII as
// \xHH, never sent raw to the terminal.
#include <map>
#include <set>

#include "history/history.h"
#include "project/project.h"
#include "platform/platform.h"
#include "platform/tool_switches.h"
#include "script/apply_memory.h"

namespace history {

namespace {

constexpr const char* kName = "stowlog";
constexpr const char* kUsageText =
    "usage: stowlog [-v] PROJECT [M.N] [FILE...]\n"
    "  the history of a Project File: each version, its members' revisions with\n"
    "  their comments, then the version's comments and sets, and what an undo\n"
    "  would take back; with M.N only that version, with FILEs (wild cards allowed)\n"
    "  only those members; with -v the items an undo would restore and remove\n";

struct Note {
  int16_t k = 0;
  records::Note note;
};

struct Log {
  explicit Log(const Project& project) : p(project) {}
  const Project& p;
  std::vector<std::string> patterns;
  std::vector<bool> pattern_used;
  bool keys = false;  // -v: the undo's items by key
  std::string out;
  int status = kDone;

  void damaged(const std::string& line) {
    out += line + "\n";
    status = kDamaged;
  }

  bool selected(const std::string& file) {
    if (patterns.empty()) return true;
    bool any = false;
    for (size_t i = 0; i < patterns.size(); ++i)
      if (plat::name_matches(patterns[i].c_str(), file.c_str())) {
        pattern_used[i] = true;
        any = true;
      }
    return any;
  }

  // The comments or sets of a version, in the order of their numbers list.
  std::vector<Note> notes(const char* word, int m, int n, const std::string& indent) {
    std::vector<Note> list;
    std::vector<int16_t> ks;
    std::string body;
    Read got = p.read(records::revision_list_key(word, m, n), &body);
    if (got == Read::unchecked) {
      damaged(indent + "the " + word + " numbers of " + version_name(m, n) +
              " lie in a damaged part of the Project File");
      return list;
    }
    for (int16_t k : records::decode_revision_list(body)) {
      Note nt;
      nt.k = k;
      std::string why;
      if (!p.note(word, m, n, k, &nt.note, &why)) {
        damaged(indent + word + " #" + version_name(m, n) + "." + std::to_string(k) + ": unreadable" +
                (why.empty() ? "" : " (" + why + ")"));
        continue;
      }
      list.push_back(std::move(nt));
    }
    return list;
  }

  // A version's comments, and for each revision of a member of it the
  // comments that cover it, in their order (each once): a member finds its
  // own without a pass over every comment.
  struct Comments {
    std::vector<Note> list;
    std::map<std::pair<std::string, int16_t>, std::vector<const Note*>> covering;
  };

  static void index_covering(Comments* comments, int m, int n) {
    for (const Note& c : comments->list)
      for (const records::Member& mem : c.note.members)
        if (mem.m == m && mem.n == n) {
          std::vector<const Note*>& by = comments->covering[{mem.entry.name, mem.entry.revision}];
          if (by.empty() || by.back() != &c) by.push_back(&c);
        }
  }

  static bool touches(const records::Note& note, const std::set<std::string>& files) {
    for (const records::Member& mem : note.members)
      if (files.count(mem.entry.name)) return true;
    return false;
  }

  void member(const std::string& file, int m, int n, const Comments& comments) {
    std::vector<int16_t> list;
    const std::string v = version_name(m, n);
    const Read got_list = p.revision_list(file, m, n, &list);
    if (got_list == Read::unchecked) {
      damaged("  " + shown(file) + ": its Revision List lies in a damaged part of the Project File");
      return;
    }
    if (got_list == Read::missing) {
      out += "  " + shown(file) + ": never stored\n";
      return;
    }
    out += "  " + shown(file) + "\n";
    // Newest first; the lines a revision changed come from the script its
    // predecessor is stored as, so every record is read before the lines.
    // Only the headers and sizes: the texts are never read, the scripts
    // only where a count of lines needs them.
    std::vector<FileRecord> recs(list.size());
    std::vector<int32_t> sizes(list.size());
    std::vector<Read> got(list.size());
    for (size_t i = 0; i < list.size(); ++i) got[i] = p.file_record_head(file, m, n, list[i], &recs[i], &sizes[i]);
    for (size_t i = list.size(); i-- > 0;) {
      const int16_t r = list[i];
      const std::string rev = v + "." + std::to_string(r);
      const FileRecord& rec = recs[i];
      if (got[i] != Read::found) {
        damaged("    " + rev + "  " +
                (got[i] == Read::missing ? "no File Record" : "its File Record lies in a damaged part"));
        continue;
      }
      std::string form = rec.form == records::kFull     ? "whole text"
                         : rec.form == records::kScript ? "script"
                                                        : "unknown form";
      std::string lines;
      FileRecord older;
      if (i > 0 && got[i - 1] == Read::found && recs[i - 1].form == records::kScript &&
          p.file_record(file, m, n, list[i - 1], &older) == Read::found) {
        // The older revision's script turns this text back into it: what
        // it takes out, this revision added.
        const script::ScriptTally t = script::tally_script(older.body);
        lines = "+" + std::to_string(t.deleted) + " -" + std::to_string(t.inserted) + ", ";
      }
      out += "    " + rev + "  " + plat::local_time_iso(rec.stamp) + "  " +
             std::to_string(sizes[i]) + " bytes, " + lines + form + "\n";
      const auto covering = comments.covering.find({file, r});
      if (covering == comments.covering.end()) continue;
      for (const Note* c : covering->second)
        out += "      comment #" + v + "." + std::to_string(c->k) + ": " +
               shown(c->note.lines.empty() ? std::string() : c->note.lines.front()) + "\n";
    }
  }

  void note(const char* word, const char* verb, int m, int n, const Note& nt) {
    out += "  " + std::string(word) + " #" + version_name(m, n) + "." + std::to_string(nt.k) + "  " +
           plat::local_time_iso(nt.note.stamp) + "\n";
    for (const std::string& line : nt.note.lines) out += "    | " + shown(line) + "\n";
    out += "    " + std::string(verb);
    if (nt.note.members.empty()) out += " nothing";
    bool first = true;
    for (const records::Member& mem : nt.note.members) {
      out += first ? " " : ", ";
      first = false;
      out += shown(mem.entry.name) + " " + version_name(mem.m, mem.n) + "." + std::to_string(mem.entry.revision);
    }
    out += "\n";
  }

  void version(int m, int n) {
    const std::string v = version_name(m, n);
    std::string body;
    Read got = p.read(records::directory_key(m, n), &body);
    if (got != Read::found) {
      damaged("version " + v + ": " +
              (got == Read::missing ? "no Version Directory" : "its Version Directory lies in a damaged part"));
      return;
    }
    std::vector<std::string> all = records::decode_directory(body), shown;
    for (const std::string& f : all)
      if (selected(f)) shown.push_back(f);
    if (!patterns.empty() && shown.empty()) return;
    out += "version " + v + ": " +
           (all.empty() ? std::string("no members")
                        : std::to_string(all.size()) + (all.size() == 1 ? " member" : " members")) +
           "\n";
    Comments comments;
    comments.list = notes(records::kCommentWord, m, n, "  ");
    index_covering(&comments, m, n);
    std::vector<Note> sets = notes(records::kSetWord, m, n, "  ");
    for (const std::string& f : shown) member(f, m, n, comments);
    std::set<std::string> picked;
    if (!patterns.empty()) picked.insert(shown.begin(), shown.end());
    for (const Note& c : comments.list)
      if (patterns.empty() || touches(c.note, picked)) note("comment", "covers", m, n, c);
    for (const Note& s : sets)
      if (patterns.empty() || touches(s.note, picked)) note("set", "holds", m, n, s);
  }

  // What the journalled run did, told from the items it changed: a
  // version made or joined (-v), revisions stored with a comment (-c) or
  // without (-i), a set (-s).
  static std::string run_in_words(const std::vector<records::UndoEntry>& entries) {
    std::set<std::string> files;
    std::string comment, set;
    bool version = false;
    for (const records::UndoEntry& e : entries) {
      if (e.kind == records::UndoKind::none) continue;
      if (e.key.rfind(records::kVersionListKey, 0) == 0 || e.key.rfind("*dir*", 0) == 0) version = true;
      std::string file, revision;
      if (e.key[0] == '*' || !records::split_record_key(e.key, &file, &revision)) continue;
      if (file == records::kCommentWord)
        comment = revision;
      else if (file == records::kSetWord)
        set = revision;
      else
        files.insert(file);
    }
    const std::string count = std::to_string(files.size()) + (files.size() == 1 ? " file" : " files");
    if (!set.empty()) return "-s, set #" + set;
    if (version) return "-v of " + count;
    if (!comment.empty()) return "-c of " + count + ", comment #" + comment;
    return "-i of " + count;
  }

  void undo() {
    std::vector<records::UndoEntry> entries;
    std::string body;
    if (p.read(records::kUndoKey, &body) == Read::unchecked) {
      damaged("undo: the Undo Record lies in a damaged part of the Project File");
      return;
    }
    if (!p.journal(&entries)) {
      out += "undo: nothing to undo\n";
      return;
    }
    std::string restore, remove;
    for (const records::UndoEntry& e : entries) {
      if (e.kind == records::UndoKind::saved)
        restore += (restore.empty() ? "" : ", ") + shown(e.key);
      else if (e.kind == records::UndoKind::created)
        remove += (remove.empty() ? "" : ", ") + shown(e.key);
    }
    out += "undo: the last run: " + run_in_words(entries);
    if (keys) {
      if (!restore.empty()) out += "; it would restore " + restore;
      if (!remove.empty()) out += (restore.empty() ? "; it would remove " : " and remove ") + remove;
    }
    out += "\n";
  }
};

}  // namespace

int stowlog_run(int argc, char** argv) {
  int asked = plat::answer_standard_switch(argc, argv, kName, kUsageText, kNotWritten);
  if (asked >= 0) return asked;
  const bool keys = argc > 1 && std::string(argv[1]) == "-v";
  if (keys) {
    --argc;
    ++argv;
  }
  if (argc < 2 || argv[1][0] == '-') return show_usage(kUsageText);
  const std::string path = argv[1];
  int16_t m = 0, n = 0, r = -1;
  int first_file = 2;
  bool have_version = argc > 2 && parse_revision(argv[2], false, &m, &n, &r);
  if (have_version) first_file = 3;
  Project p;
  if (int st = open_project(kName, path, &p)) return st;
  Log log(p);
  log.keys = keys;
  for (int i = first_file; i < argc; ++i) log.patterns.emplace_back(argv[i]);
  log.pattern_used.assign(log.patterns.size(), false);

  std::string body;
  if (p.read(records::kVersionListKey, &body) == Read::unchecked) {
    complain(kName, "the Version List lies in a damaged part of the Project File");
    return kDamaged;
  }
  if (have_version) {
    if (int st = pick_version(kName, p, true, &m, &n)) return st;
    log.version(m, n);
  } else {
    for (const records::Version& v : records::decode_version_list(body)) log.version(v.m, v.n);
  }
  log.undo();
  p.close();
  int status = log.status;
  for (size_t i = 0; i < log.patterns.size(); ++i)
    if (!log.pattern_used[i]) {
      complain(kName, "no member matches '" + log.patterns[i] + "'");
      if (status == kDone) status = kNoFile;
    }
  if (!write_out("", log.out)) {
    complain(kName, "cannot write standard output");
    return kNotWritten;
  }
  return status;
}

}  // namespace history
