// stowexport.cpp - a Project File's history as a git fast-import stream.
//
// Each version becomes a branch vM.N of its own (versions are made from
// the disk files, not from one another, so each branch has its own root).
// The revisions one comment covers were stored by one run and become one
// commit, with the comment's text as message and its time as date; every
// other revision is a commit of its own, dated by its stamp.  Commits
// follow their dates, each file's revisions ascending.  Every set becomes
// an annotated tag set-M.N.K on the commit whose tree holds exactly the
// set's member revisions, or on a commit of its own (parented by the last
// branch commit that the set's state grows from) where the branch never
// held that state.  The stream is built whole in memory and written only when every
// revision rebuilt, so a damaged file never yields half a history.
#include <algorithm>
#include <map>
#include <set>

#include "history/history.h"
#include "project/project.h"
#include "platform/platform.h"
#include "platform/tool_switches.h"

namespace history {

namespace {

constexpr const char* kName = "stowexport";
constexpr const char* kUsageText =
    "usage: stowexport [-n NAME] [-e EMAIL] PROJECT [M.N]\n"
    "  writes the history of a Project File (or of version M.N) as a git\n"
    "  fast-import stream on standard output: a branch vM.N per version, a\n"
    "  commit per comment or per uncommented revision, a tag set-M.N.K per set;\n"
    "  identity from -n/-e, else GIT_AUTHOR_NAME, GIT_AUTHOR_EMAIL,\n"
    "  GIT_COMMITTER_NAME, GIT_COMMITTER_EMAIL, else stower <stower@localhost>\n";

// The ref a commit of a set's own is made on before it is tagged; deleted again.
constexpr const char* kScratchRef = "refs/stowexport/scratch";
constexpr const char* kNullId = "0000000000000000000000000000000000000000";

struct Identity {
  std::string author, committer;  // "NAME <EMAIL>"
};

using Rev = std::pair<std::string, int16_t>;  // file, revision
using State = std::map<std::string, int16_t>;

struct Unit {
  uint32_t date = 0;
  std::string message;
  std::vector<Rev> revs;  // sorted by file
};

struct Exporter {
  explicit Exporter(const Project& project, Identity who) : p(project), id(std::move(who)) {}
  const Project& p;
  Identity id;
  std::string out;
  long next_mark = 1;
  std::string error;  // set when the history cannot be exported whole
  bool scratch_used = false;  // a set's commit of its own was made on the scratch ref

  std::string data(const std::string& bytes) {
    return "data " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
  }
  static std::string path(const std::string& name) {
    if (name.find_first_of("\"\\\n") == std::string::npos && name[0] != '"') return name;
    std::string q = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') q += '\\';
      q += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return q + "\"";
  }
  std::string who(const std::string& ident, uint32_t date) {
    return ident + " " + std::to_string(date) + " +0000\n";
  }
  // A note's member of this version that names a revision the version does
  // not hold: its name was cut short (its companion of names is missing) or
  // its entry is damaged.  The history would lose it: nothing is exported.
  bool members_known(const records::Note& note, const std::string& what, int m, int n,
                     const std::map<Rev, long>& blob) {
    for (const records::Member& mem : note.members) {
      if (mem.m != m || mem.n != n || blob.count({mem.entry.name, mem.entry.revision})) continue;
      error = what + " names revision " + version_name(m, n) + "." + std::to_string(mem.entry.revision) +
              " of '" + mem.entry.name + "', which the Project File does not hold";
      return false;
    }
    return true;
  }
  std::string note_text(const records::Note& note, const std::string& fallback) {
    std::string s;
    for (const std::string& line : note.lines) s += line + "\n";
    return s.empty() ? fallback + "\n" : s;
  }

  // What the export of one version gathers as it goes.
  struct Branch {
    int m = 0, n = 0;
    std::string v;                                         // "M.N"
    std::string ref;                                       // refs/heads/vM.N
    std::map<Rev, long> blob;                              // mark of each revision's text
    std::map<Rev, uint32_t> stamp;                         // its File Record's stamp
    std::map<std::string, std::vector<int16_t>> revs_of;  // each file's revisions, ascending
    std::vector<std::pair<long, State>> commits;           // mark and tree after each commit
  };

  bool version(int m, int n) {
    Branch br;
    br.m = m;
    br.n = n;
    br.v = version_name(m, n);
    br.ref = "refs/heads/v" + br.v;
    if (!blobs(&br)) return false;
    std::vector<Unit> units;
    if (!commit_units(br, &units)) return false;
    commit_in_order(&br, std::move(units));
    return tags(&br);
  }

  // A blob for every listed revision of every member, each file rebuilt whole.
  bool blobs(Branch* br) {
    const int m = br->m, n = br->n;
    const std::string& v = br->v;
    std::string dir_body;
    Read got = p.read(records::directory_key(m, n), &dir_body);
    if (got != Read::found) {
      error = "the Version Directory of " + v + (got == Read::missing ? " is missing" : " lies in a damaged part");
      return false;
    }
    std::vector<std::string> dir = records::decode_directory(dir_body);
    std::sort(dir.begin(), dir.end());
    dir.erase(std::unique(dir.begin(), dir.end()), dir.end());
    for (const std::string& file : dir) {
      std::vector<int16_t> list;
      const Read got_list = p.revision_list(file, m, n, &list);
      if (got_list == Read::unchecked) {
        error = "the Revision List of '" + file + "' in " + v + " lies in a damaged part";
        return false;
      }
      if (got_list == Read::missing) continue;  // never stored
      const int16_t highest = records::highest_revision(list);
      std::map<int16_t, std::string> texts;
      Rebuild rb = rebuild(p, file, m, n, highest, 0, [&](int16_t r, const std::string& t) {
        texts[r] = t;
        return true;
      });
      if (!rb.ok) {
        error = "revision " + v + "." + std::to_string(rb.failed) + " of '" + file + "' cannot be rebuilt: " + rb.why;
        return false;
      }
      std::set<int16_t> named(list.begin(), list.end());
      for (auto& [r, t] : texts) {
        if (!named.count(r)) continue;  // rebuilt through, never listed
        FileRecord rec;
        p.file_record(file, m, n, r, &rec);
        const Rev key{file, r};
        br->stamp[key] = rec.stamp;
        br->blob[key] = next_mark;
        br->revs_of[file].push_back(r);
        out += "blob\nmark :" + std::to_string(next_mark++) + "\n" + data(t);
      }
    }
    return true;
  }

  // The notes of one word ("comment" or "set") in M.N, in the order of its
  // numbers list, each with its number; false (error set) when one cannot
  // be named rightly.  Listed but never stored ones are passed over.
  bool notes(const Branch& br, const char* word, const char* what,
             std::vector<std::pair<int16_t, records::Note>>* found) {
    std::string b;
    if (p.read(records::revision_list_key(word, br.m, br.n), &b) == Read::unchecked) {
      error = std::string("the ") + what + " numbers of " + br.v + " lie in a damaged part";
      return false;
    }
    for (int16_t k : records::decode_revision_list(b)) {
      records::Note note;
      std::string why;
      if (!p.note(word, br.m, br.n, k, &note, &why)) {
        if (why.empty()) continue;  // listed, never stored
        error = why;  // its members could not be named rightly
        return false;
      }
      if (!members_known(note, std::string(what) + " #" + br.v + "." + std::to_string(k), br.m, br.n, br.blob))
        return false;
      found->emplace_back(k, std::move(note));
    }
    return true;
  }

  // The commits to make: one per comment with stored revisions, one per
  // other revision; by date.
  bool commit_units(const Branch& br, std::vector<Unit>* units) {
    std::vector<std::pair<int16_t, records::Note>> comments;
    if (!notes(br, records::kCommentWord, "comment", &comments)) return false;
    std::set<Rev> claimed;
    for (const auto& [k, note] : comments) {
      Unit u;
      u.date = note.stamp;
      u.message = note_text(note, "comment #" + br.v + "." + std::to_string(k));
      for (const records::Member& mem : note.members) {
        Rev key{mem.entry.name, mem.entry.revision};
        if (mem.m != br.m || mem.n != br.n || !br.blob.count(key) || claimed.count(key)) continue;
        // One revision per file in a commit: the run stored one each.
        bool same_file = false;
        for (const Rev& r : u.revs) same_file |= r.first == key.first;
        if (same_file) continue;
        claimed.insert(key);
        u.revs.push_back(key);
      }
      if (u.revs.empty()) continue;
      std::sort(u.revs.begin(), u.revs.end());
      units->push_back(std::move(u));
    }
    for (const auto& [key, mark] : br.blob) {
      if (claimed.count(key)) continue;
      Unit u;
      u.date = br.stamp.at(key);
      u.message = key.first + " revision " + br.v + "." + std::to_string(key.second) + "\n";
      u.revs.push_back(key);
      units->push_back(std::move(u));
    }
    std::stable_sort(units->begin(), units->end(), [](const Unit& a, const Unit& c) {
      return a.date != c.date ? a.date < c.date : a.revs < c.revs;
    });
    return true;
  }

  // The commits on the branch in date order, but a file's revisions never
  // out of turn.
  void commit_in_order(Branch* br, std::vector<Unit> units) {
    std::map<std::string, size_t> done;  // revisions of each file committed so far
    std::vector<bool> used(units.size(), false);
    State state;
    for (size_t count = 0; count < units.size(); ++count) {
      size_t pick = units.size();
      for (size_t i = 0; i < units.size() && pick == units.size(); ++i) {
        if (used[i]) continue;
        bool ready = true;
        for (const Rev& r : units[i].revs) {
          const std::vector<int16_t>& all = br->revs_of[r.first];
          size_t at = done[r.first];
          ready &= at < all.size() && all[at] == r.second;
        }
        if (ready) pick = i;
      }
      if (pick == units.size())  // crossing comments: the earliest left goes first
        pick = static_cast<size_t>(std::find(used.begin(), used.end(), false) - used.begin());
      used[pick] = true;
      const Unit& u = units[pick];
      const long mark = next_mark++;
      out += "commit " + br->ref + "\nmark :" + std::to_string(mark) + "\n";
      out += "author " + who(id.author, u.date) + "committer " + who(id.committer, u.date);
      out += data(u.message);
      if (!br->commits.empty()) out += "from :" + std::to_string(br->commits.back().first) + "\n";
      for (const Rev& r : u.revs) {
        out += "M 100644 :" + std::to_string(br->blob[r]) + " " + path(r.first) + "\n";
        state[r.first] = r.second;
        const std::vector<int16_t>& all = br->revs_of[r.first];
        size_t& at = done[r.first];
        while (at < all.size() && all[at] <= r.second) ++at;
      }
      out += "\n";
      br->commits.emplace_back(mark, state);
    }
  }

  // Sets: a tag on the commit that holds exactly the set's revisions, or
  // on a commit of the set's own.
  bool tags(Branch* br) {
    std::vector<std::pair<int16_t, records::Note>> sets;
    if (!notes(*br, records::kSetWord, "set", &sets)) return false;
    for (const auto& [k, note] : sets) {
      const std::string name = "set-" + br->v + "." + std::to_string(k);
      State want;
      for (const records::Member& mem : note.members) {
        Rev key{mem.entry.name, mem.entry.revision};
        if (mem.m == br->m && mem.n == br->n && br->blob.count(key)) want[key.first] = key.second;
      }
      long target = -1;
      for (const auto& [mark, st] : br->commits)
        if (st == want) {
          target = mark;
          break;
        }
      if (target < 0) target = set_commit(*br, want, note, name);
      out += "tag " + name + "\nfrom :" + std::to_string(target) + "\n";
      out += "tagger " + who(id.committer, note.stamp) + data(note_text(note, name));
    }
    return true;
  }

  // A commit of a set's own, for a state the branch never held; its mark.
  long set_commit(const Branch& br, const State& want, const records::Note& note, const std::string& name) {
    // Its parent: the last commit that the set's state grows from (no
    // file in it that the set lacks, none at a revision above the set's).
    long parent = -1;
    for (const auto& [mark, st] : br.commits) {
      bool below = true;
      for (const auto& [file, r] : st) {
        auto it = want.find(file);
        below &= it != want.end() && r <= it->second;
      }
      if (below) parent = mark;
    }
    const long target = next_mark++;
    scratch_used = true;
    out += std::string("commit ") + kScratchRef + "\nmark :" + std::to_string(target) + "\n";
    out += "author " + who(id.author, note.stamp) + "committer " + who(id.committer, note.stamp);
    out += data(note_text(note, name));
    if (parent >= 0) out += "from :" + std::to_string(parent) + "\n";
    out += "deleteall\n";
    for (const auto& [file, r] : want)
      out += "M 100644 :" + std::to_string(br.blob.at({file, r})) + " " + path(file) + "\n";
    out += "\n";
    return target;
  }

  // The scratch ref is deleted again when a set's commit was made on it.
  void finish() {
    if (scratch_used) out += std::string("reset ") + kScratchRef + "\nfrom " + kNullId + "\n\n";
  }
};

// "NAME <EMAIL>": neither may hold '<', '>' or a line end.
bool identity_part_ok(const std::string& s) { return s.find_first_of("<>\n") == std::string::npos; }

}  // namespace

int stowexport_run(int argc, char** argv) {
  int asked = plat::answer_standard_switch(argc, argv, kName, kUsageText, kNotWritten);
  if (asked >= 0) return asked;
  std::vector<std::string> args;
  std::string name, email;
  bool have_name = false, have_email = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-n" || a == "-e") && i + 1 < argc) {
      (a == "-n" ? name : email) = argv[++i];
      (a == "-n" ? have_name : have_email) = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return show_usage(kUsageText);
    } else {
      args.push_back(a);
    }
  }
  if (args.empty() || args.size() > 2) return show_usage(kUsageText);
  auto pick = [](bool have, const std::string& given, const char* var, const char* fallback) {
    if (have) return given;
    const char* v = plat::get_env(var);
    return std::string(v && *v ? v : fallback);
  };
  const std::string a_name = pick(have_name, name, "GIT_AUTHOR_NAME", "stower");
  const std::string a_mail = pick(have_email, email, "GIT_AUTHOR_EMAIL", "stower@localhost");
  const std::string c_name = pick(have_name, name, "GIT_COMMITTER_NAME", "stower");
  const std::string c_mail = pick(have_email, email, "GIT_COMMITTER_EMAIL", "stower@localhost");
  for (const std::string* s : {&a_name, &a_mail, &c_name, &c_mail})
    if (!identity_part_ok(*s)) {
      complain(kName, "an identity may not hold '<', '>' or a line end: '" + *s + "'");
      return kUsage;
    }
  int16_t m = 0, n = 0, r = -1;
  const bool have_version = args.size() == 2;
  if (have_version && !parse_revision(args[1], false, &m, &n, &r)) {
    complain(kName, "'" + args[1] + "' is not a version M.N");
    return kUsage;
  }
  Project p;
  if (int st = open_project(kName, args[0], &p)) return st;
  Exporter ex(p, {a_name + " <" + a_mail + ">", c_name + " <" + c_mail + ">"});
  std::vector<records::Version> versions;
  if (have_version) {
    if (int st = pick_version(kName, p, true, &m, &n)) return st;
    versions.push_back({m, n});
  } else {
    std::string body;
    if (p.read(records::kVersionListKey, &body) == Read::unchecked) {
      complain(kName, "the Version List lies in a damaged part of the Project File");
      return kDamaged;
    }
    std::set<std::pair<int, int>> seen;
    for (const records::Version& v : records::decode_version_list(body))
      if (seen.insert({v.m, v.n}).second) versions.push_back(v);
  }
  for (const records::Version& v : versions)
    if (!ex.version(v.m, v.n)) {
      complain(kName, "nothing exported: " + ex.error);
      return kDamaged;
    }
  p.close();
  ex.finish();
  if (!write_out("", ex.out)) {
    complain(kName, "cannot write standard output");
    return kNotWritten;
  }
  return kDone;
}

}  // namespace history
