// stowexport.cpp - a Project File's history as a git fast-import stream.
//
// Each version becomes a branch vM.N of its own (versions are made from
// the disk files, not from one another, so each branch has its own root).
// Commits follow the check-ins: the members listed when the version was
// made are its first commit; the revisions one comment covers were stored
// by one run and become one commit, with the comment's text as message and
// its time as date, in the comments' numbers' order; every other revision
// is a commit of its own, dated by its stamp and placed by it among the
// comments; a file's revisions always ascend.  Every set becomes an
// annotated tag set-M.N.K on the commit whose tree holds exactly the set's
// member revisions, or on a commit of its own (parented by the last branch
// commit that the set's state grows from) where the branch never held that
// state.  With a marks file, what earlier runs exported is not written
// again: new commits go on top of the branch as the repository holds it,
// and earlier commits are named by their place below its tip.
//
// Nothing is written until every revision of every version exported has
// rebuilt and matched its checksum and every note has read whole, so a
// damaged file never yields half a history.  Until then each text, once
// rebuilt, waits in a scratch file of the run's own and the stream holds
// only the commands around it; so memory holds one text (and the pieces
// its rebuild works on) at a time, whatever the size of the history.
#include <algorithm>
#include <cstdlib>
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
    "usage: stowexport [-n NAME] [-e EMAIL] [--marks FILE] PROJECT [M.N]\n"
    "  writes the history of a Project File (or of version M.N) as a git\n"
    "  fast-import stream on standard output: a branch vM.N per version, a\n"
    "  commit per comment or per uncommented revision, a tag set-M.N.K per set;\n"
    "  identity from -n/-e, else GIT_AUTHOR_NAME, GIT_AUTHOR_EMAIL,\n"
    "  GIT_COMMITTER_NAME, GIT_COMMITTER_EMAIL, else stower <stower@localhost>;\n"
    "  with --marks, what is exported is listed in FILE, and a FILE that exists\n"
    "  keeps what it lists from being exported again\n";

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
  std::string id;         // as the marks file names it: "creation", "comment K", "revision R FILE"
  int comment = -1;       // a comment's place in its version's numbers list
};

// What earlier runs exported, as their marks file lists it: per version,
// its branch's commits in order, and its tagged sets.
struct Exported {
  std::map<std::string, std::vector<std::string>> commits;
  std::map<std::string, std::set<int>> tags;
};
constexpr const char* kMarksHeader = "stowexport marks 1";

// Reads a marks file; false when it is no marks file of ours.
bool read_marks(const std::string& bytes, Exported* e) {
  size_t at = 0;
  bool first = true;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = bytes.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kMarksHeader) return false;
      first = false;
      continue;
    }
    const size_t sp1 = line.find(' '), sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return false;
    const std::string kind = line.substr(0, sp1), v = line.substr(sp1 + 1, sp2 - sp1 - 1), rest = line.substr(sp2 + 1);
    int16_t m, n, r;
    if (!parse_revision(v, false, &m, &n, &r)) return false;
    if (kind == "commit") {
      e->commits[v].push_back(rest);
    } else if (kind == "tag" && parse_revision(v + "." + rest, true, &m, &n, &r) && r >= 0) {
      e->tags[v].insert(r);
    } else {
      return false;
    }
  }
  return !first;
}

// A path git can hold inside a repository: relative, no empty, ".", ".."
// or ".git" part (in any case: git refuses ".GIT" too on some systems).
bool git_path_ok(const std::string& name) {
  if (!plat::relative_name_ok(name)) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    for (char& c : part) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (part == ".git") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Rebuilt texts, each written once and copied into the stream when it
// goes out.  They wait in a file of the run's own in TMPDIR (else /tmp),
// whose name is removed as soon as it is open, so a run that is killed
// leaves nothing behind.  Where no such file can be made, they wait in
// memory instead.
class TextStore {
 public:
  struct Place {
    int64_t at = 0;
    size_t size = 0;
  };
  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;
  ~TextStore() {
    if (write_fd_ >= 0) plat::file_close(write_fd_);
    if (read_fd_ >= 0) plat::file_close(read_fd_);
  }

  // The folder the texts are kept in, as a message names it.
  std::string folder() const { return folder_; }

  void open() {
    const char* tmp = plat::get_env("TMPDIR");
    folder_ = tmp && *tmp ? tmp : "/tmp";
    for (int attempt = 0; attempt < 100 && write_fd_ < 0; ++attempt) {
      const std::string path = folder_ + "/.stowexport-" + std::to_string(plat::process_id()) + "-" +
                               std::to_string(attempt);
      plat::FileFault why;
      write_fd_ = plat::file_create_new(path.c_str(), 0600, &why);
      if (write_fd_ < 0) {
        if (why == plat::FileFault::exists) continue;
        break;
      }
      read_fd_ = plat::file_open(path.c_str(), plat::Access::read);
      plat::remove_file(path.c_str());
      if (read_fd_ < 0) {
        plat::file_close(write_fd_);
        write_fd_ = -1;
        break;
      }
    }
  }

  // False when the bytes could not be kept.
  bool put(const std::string& bytes, Place* place) {
    place->at = end_;
    place->size = bytes.size();
    if (write_fd_ < 0) {
      held_ += bytes;
    } else if (plat::file_write(write_fd_, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) {
      return false;
    }
    end_ += static_cast<int64_t>(bytes.size());
    return true;
  }

  // False when the bytes could not be read back whole.
  bool copy(const Place& place, plat::OutStream* to) {
    if (write_fd_ < 0) {
      to->write(held_.data() + place.at, place.size);
      return true;
    }
    constexpr size_t kChunk = size_t{1} << 20;
    buffer_.resize(std::min(kChunk, std::max(place.size, size_t{1})));
    for (size_t done = 0; done < place.size;) {
      const size_t n = std::min(buffer_.size(), place.size - done);
      if (plat::file_pread(read_fd_, buffer_.data(), n, place.at + static_cast<int64_t>(done)) !=
          static_cast<int64_t>(n))
        return false;
      to->write(buffer_.data(), n);
      done += n;
    }
    return true;
  }

 private:
  int write_fd_ = -1, read_fd_ = -1;
  int64_t end_ = 0;
  std::string held_;  // the texts, when no file could be made
  std::string buffer_;
  std::string folder_;
};

struct Exporter {
  explicit Exporter(const Project& project, Identity who, const Exported& done)
      : p(project), id(std::move(who)), before(done) {}
  const Project& p;
  Identity id;
  const Exported& before;  // what earlier runs exported (nothing without --marks)
  // The stream: its commands in `out`, and after `out`'s first K bytes
  // the text at PLACE, for each (K, PLACE) of `texts_at` (K ascending).
  std::string out;
  TextStore store;
  std::vector<std::pair<size_t, TextStore::Place>> texts_at;
  std::string marks = std::string(kMarksHeader) + "\n";  // what has been exported, this run included
  long next_mark = 1;
  std::string error;  // set when the history cannot be exported whole
  bool store_failed = false;  // ... because a text could not be kept until the stream goes out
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
    std::map<Rev, long> blob;                              // mark of each revision's text, 0 until written
    std::map<Rev, TextStore::Place> text;                  // where each revision's text waits
    std::map<Rev, uint32_t> stamp;                         // its File Record's stamp
    std::map<std::string, std::vector<int16_t>> revs_of;  // each file's revisions, ascending
    std::vector<std::pair<long, std::vector<Rev>>> commits;  // mark and revisions of each commit
    size_t old_commits = 0;                                // the first ones, exported by earlier runs
  };

  // How the stream names a commit: its mark, or for one an earlier run
  // exported, its place below the branch's tip as the repository holds it.
  std::string commit_ref(const Branch& br, size_t index) const {
    if (index >= br.old_commits) return ":" + std::to_string(br.commits[index].first);
    return br.ref + "~" + std::to_string(br.old_commits - 1 - index);
  }

  // The blob of a revision: written before the first command that uses it.
  long blob_mark(Branch* br, const Rev& r) {
    long& mark = br->blob.at(r);
    if (mark == 0) {
      mark = next_mark++;
      const TextStore::Place& text = br->text.at(r);
      out += "blob\nmark :" + std::to_string(mark) + "\ndata " + std::to_string(text.size) + "\n";
      texts_at.emplace_back(out.size(), text);
      out += "\n";
      br->text.erase(r);
    }
    return mark;
  }

  // The stream, commands and texts in turn; false when it did not go out
  // whole (`error` says why when a text could not be read back).
  bool write(plat::OutStream* to) {
    size_t from = 0;
    for (const auto& [at, place] : texts_at) {
      to->write(out.data() + from, at - from);
      from = at;
      if (!store.copy(place, to)) {
        error = "a rebuilt text could not be read back from its scratch file in '" + store.folder() + "'";
        return false;
      }
    }
    to->write(out.data() + from, out.size() - from);
    return !to->failed();
  }

  bool version(int m, int n) {
    Branch br;
    br.m = m;
    br.n = n;
    br.v = version_name(m, n);
    br.ref = "refs/heads/v" + br.v;
    if (!blobs(&br)) return false;
    std::vector<Unit> units;
    if (!commit_units(br, &units)) return false;
    if (!commit_in_order(&br, std::move(units))) return false;
    return tags(&br);
  }

  // A blob for every listed revision of every member, each file rebuilt
  // from its highest revision down, each text put in the store as it comes.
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
      const std::set<int16_t> named(list.begin(), list.end());
      std::map<int16_t, TextStore::Place> kept;
      bool stored = true;
      Rebuild rb = rebuild(p, file, m, n, highest, 0, [&](int16_t r, const script::PieceText& t) {
        if (!named.count(r)) return true;  // rebuilt through, never listed
        stored = store.put(t.str(), &kept[r]);
        return stored;
      });
      if (!stored) {
        error = "the rebuilt texts could not be kept in a scratch file in '" + store.folder() + "'";
        store_failed = true;
        return false;
      }
      if (!rb.ok) {
        error = "revision " + v + "." + std::to_string(rb.failed) + " of '" + file + "' cannot be rebuilt: " + rb.why;
        return false;
      }
      for (const auto& [r, place] : kept) {
        FileRecord rec;
        p.file_record(file, m, n, r, &rec);
        const Rev key{file, r};
        br->stamp[key] = rec.stamp;
        br->blob[key] = 0;
        br->text[key] = place;
        br->revs_of[file].push_back(r);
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

  // The commits to make, in the order of the check-ins: the members
  // listed when the version was made (the Version Directory's first run,
  // ascending names) are its first commit; each comment with stored
  // revisions is one, in its numbers' order; every other revision is one
  // of its own, placed by its stamp among the comments.
  bool commit_units(const Branch& br, std::vector<Unit>* units) {
    std::vector<std::pair<int16_t, records::Note>> comments;
    if (!notes(br, records::kCommentWord, "comment", &comments)) return false;
    std::set<Rev> claimed;
    std::vector<Unit> commented;
    for (const auto& [k, note] : comments) {
      Unit u;
      u.date = note.stamp;
      u.message = note_text(note, "comment #" + br.v + "." + std::to_string(k));
      u.id = "comment " + std::to_string(k);
      u.comment = static_cast<int>(commented.size());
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
      commented.push_back(std::move(u));
    }
    // The first run's members: the directory's leading ascending names (as
    // many as an earlier run exported in it, when one did: a later run
    // may have added names that continue the ascent).
    std::string dir_body;
    p.read(records::directory_key(br.m, br.n), &dir_body);
    std::vector<std::string> dir = records::decode_directory(dir_body);
    size_t first_run = dir.size();
    if (auto old = before.commits.find(br.v); old != before.commits.end())
      for (const std::string& unit_id : old->second)
        if (unit_id.rfind("creation ", 0) == 0) first_run = std::strtoul(unit_id.c_str() + 9, nullptr, 10);
    size_t i = 0;
    for (; i < std::min(first_run, dir.size()) && (i == 0 || dir[i - 1] < dir[i]); ++i) {}
    Unit made;
    made.id = "creation " + std::to_string(i);
    made.message = "version " + br.v + "\n";
    for (i = 0; i < std::min(first_run, dir.size()) && (i == 0 || dir[i - 1] < dir[i]); ++i) {
      Rev key{dir[i], 0};
      if (!br.blob.count(key) || claimed.count(key)) continue;
      claimed.insert(key);
      made.revs.push_back(key);
      made.date = std::max(made.date, br.stamp.at(key));
    }
    std::vector<Unit> others;
    for (const auto& [key, mark] : br.blob) {
      if (claimed.count(key)) continue;
      Unit u;
      u.date = br.stamp.at(key);
      u.message = key.first + " revision " + br.v + "." + std::to_string(key.second) + "\n";
      u.id = "revision " + std::to_string(key.second) + " " + key.first;
      u.revs.push_back(key);
      others.push_back(std::move(u));
    }
    std::stable_sort(others.begin(), others.end(), [](const Unit& a, const Unit& c) {
      return a.date != c.date ? a.date < c.date : a.revs < c.revs;
    });
    if (!made.revs.empty()) units->push_back(std::move(made));
    // The comments keep their order; the other revisions go in by date.
    size_t c = 0, o = 0;
    while (c < commented.size() || o < others.size()) {
      if (o < others.size() && (c == commented.size() || others[o].date < commented[c].date))
        units->push_back(std::move(others[o++]));
      else
        units->push_back(std::move(commented[c++]));
    }
    return true;
  }

  // The commits on the branch in that order, but a file's revisions never
  // out of turn; those an earlier run exported first, as it did, without
  // being written again.  False (error set) when an earlier run exported
  // what the Project File no longer holds.
  bool commit_in_order(Branch* br, std::vector<Unit> units) {
    std::map<std::string, size_t> done;  // revisions of each file committed so far
    std::vector<bool> used(units.size(), false);
    size_t first_free = 0;  // units below it are all used
    int next_comment = 0;
    auto commit = [&](size_t pick, bool write) {
      used[pick] = true;
      while (first_free < units.size() && used[first_free]) ++first_free;
      const Unit& u = units[pick];
      if (u.comment >= 0) next_comment = std::max(next_comment, u.comment + 1);
      long mark = 0;
      if (write) {
        for (const Rev& r : u.revs) blob_mark(br, r);
        mark = next_mark++;
        out += "commit " + br->ref + "\nmark :" + std::to_string(mark) + "\n";
        out += "author " + who(id.author, u.date) + "committer " + who(id.committer, u.date);
        out += data(u.message);
        if (!br->commits.empty()) out += "from " + commit_ref(*br, br->commits.size() - 1) + "\n";
        for (const Rev& r : u.revs)
          out += "M 100644 :" + std::to_string(br->blob.at(r)) + " " + path(r.first) + "\n";
        out += "\n";
      }
      for (const Rev& r : u.revs) {
        const std::vector<int16_t>& all = br->revs_of[r.first];
        size_t& at = done[r.first];
        while (at < all.size() && all[at] <= r.second) ++at;
      }
      br->commits.emplace_back(mark, u.revs);
      marks += "commit " + br->v + " " + u.id + "\n";
    };
    auto old = before.commits.find(br->v);
    if (old != before.commits.end()) {
      for (const std::string& unit_id : old->second) {
        size_t i = 0;
        while (i < units.size() && (used[i] || units[i].id != unit_id)) ++i;
        if (i == units.size()) {
          error = "the marks file lists " + unit_id + " of " + br->v + ", which the Project File does not hold";
          return false;
        }
        commit(i, false);
      }
      br->old_commits = br->commits.size();
    }
    for (size_t count = br->old_commits; count < units.size(); ++count) {
      size_t pick = units.size();
      for (size_t i = first_free; i < units.size() && pick == units.size(); ++i) {
        if (used[i] || (units[i].comment >= 0 && units[i].comment != next_comment)) continue;
        bool ready = true;
        for (const Rev& r : units[i].revs) {
          const std::vector<int16_t>& all = br->revs_of[r.first];
          size_t at = done[r.first];
          ready &= at < all.size() && all[at] == r.second;
        }
        if (ready) pick = i;
      }
      if (pick == units.size())  // crossing comments: the earliest left goes first
        pick = first_free;
      commit(pick, true);
    }
    return true;
  }

  // Sets: a tag on the commit that holds exactly the set's revisions, or
  // on a commit of the set's own.
  bool tags(Branch* br) {
    std::vector<std::pair<int16_t, records::Note>> sets;
    if (!notes(*br, records::kSetWord, "set", &sets)) return false;
    auto tagged = before.tags.find(br->v);
    for (const auto& [k, note] : sets) {
      marks += "tag " + br->v + " " + std::to_string(k) + "\n";
      if (tagged != before.tags.end() && tagged->second.count(k)) continue;  // an earlier run's
      const std::string name = "set-" + br->v + "." + std::to_string(k);
      State want;
      for (const records::Member& mem : note.members) {
        Rev key{mem.entry.name, mem.entry.revision};
        if (mem.m == br->m && mem.n == br->n && br->blob.count(key)) want[key.first] = key.second;
      }
      size_t held = kNone, parent = kNone;
      find_state(*br, want, &held, &parent);
      const std::string target = held != kNone ? commit_ref(*br, held)
                                               : ":" + std::to_string(set_commit(br, want, parent, note, name));
      out += "tag " + name + "\nfrom " + target + "\n";
      out += "tagger " + who(id.committer, note.stamp) + data(note_text(note, name));
    }
    return true;
  }

  static constexpr size_t kNone = ~size_t{0};

  // The branch's commits gone through against a set's state `want`:
  // `held`, the first commit whose tree is exactly that state; `parent`,
  // the last one whose tree that state grows from (no file in it that the
  // set lacks, none at a revision above the set's); kNone where there is
  // none.  The files that keep a tree from either are counted in and out
  // as each commit changes them, so no tree is ever copied.
  static void find_state(const Branch& br, const State& want, size_t* held, size_t* parent) {
    State tree;
    size_t differ = want.size();  // files whose revision in the tree is not the set's
    size_t above = 0;             // files of the tree the set lacks or holds lower
    auto differs = [&](State::const_iterator in_want, int16_t r) {
      return in_want == want.end() || in_want->second != r;
    };
    auto is_above = [&](State::const_iterator in_want, int16_t r) {
      return in_want == want.end() || r > in_want->second;
    };
    for (size_t i = 0; i < br.commits.size(); ++i) {
      for (const Rev& r : br.commits[i].second) {
        const auto in_want = want.find(r.first);
        auto [at, added] = tree.try_emplace(r.first, r.second);
        if (!added) {  // the file's old revision leaves the counts
          differ -= differs(in_want, at->second) ? 1 : 0;
          above -= is_above(in_want, at->second) ? 1 : 0;
          at->second = r.second;
        } else if (in_want != want.end()) {
          --differ;  // counted as missing until now
        }
        differ += differs(in_want, r.second) ? 1 : 0;
        above += is_above(in_want, r.second) ? 1 : 0;
      }
      if (differ == 0 && *held == kNone) *held = i;
      if (above == 0) *parent = i;
    }
  }

  // A commit of a set's own, for a state the branch never held, on the
  // commit `parent` (find_state's; kNone: none); its mark.
  long set_commit(Branch* bp, const State& want, size_t parent, const records::Note& note,
                  const std::string& name) {
    const Branch& br = *bp;
    for (const auto& [file, r] : want) blob_mark(bp, {file, r});
    const long target = next_mark++;
    scratch_used = true;
    out += std::string("commit ") + kScratchRef + "\nmark :" + std::to_string(target) + "\n";
    out += "author " + who(id.author, note.stamp) + "committer " + who(id.committer, note.stamp);
    out += data(note_text(note, name));
    if (parent != kNone) out += "from " + commit_ref(br, parent) + "\n";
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
bool identity_part_ok(const std::string& s) { return s.find_first_of("<>\n\r") == std::string::npos; }

}  // namespace

int stowexport_run(int argc, char** argv) {
  int asked = plat::answer_standard_switch(argc, argv, kName, kUsageText, kNotWritten);
  if (asked >= 0) return asked;
  std::vector<std::string> args;
  std::string name, email, marks_path;
  bool have_name = false, have_email = false, have_marks = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--marks" && i + 1 < argc && !have_marks) {
      marks_path = argv[++i];
      have_marks = !marks_path.empty();
      if (!have_marks) return show_usage(kUsageText);
    } else if ((a == "-n" || a == "-e") && i + 1 < argc) {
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
  Exported before;
  if (have_marks && plat::entry_exists(marks_path.c_str())) {
    std::string bytes;
    if (!plat::read_whole_file(marks_path.c_str(), &bytes) || !read_marks(bytes, &before)) {
      complain(kName, "'" + marks_path + "' is not a marks file that stowexport wrote");
      return kUsage;
    }
  }
  Project p;
  if (int st = open_project(kName, args[0], &p)) return st;
  Exporter ex(p, {a_name + " <" + a_mail + ">", c_name + " <" + c_mail + ">"}, before);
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
  // Every path first: a name git cannot hold stops the export before
  // anything is written.
  for (const records::Version& v : versions)
    for (const std::string& f : p.members(v.m, v.n))
      if (!git_path_ok(f)) {
        complain(kName, "nothing exported: '" + f + "' of version " + version_name(v.m, v.n) +
                            " cannot be a path in a git repository");
        return kDamaged;
      }
  ex.store.open();
  for (const records::Version& v : versions)
    if (!ex.version(v.m, v.n)) {
      complain(kName, "nothing exported: " + ex.error);
      return ex.store_failed ? kNotWritten : kDamaged;
    }
  p.close();
  ex.finish();
  plat::OutStream stream;
  stream.attach_stdout(1 << 16);
  const bool whole = ex.write(&stream);
  if (!stream.close() || !whole) {
    complain(kName, ex.error.empty() ? "cannot write standard output" : "stream cut short: " + ex.error);
    return kNotWritten;
  }
  // The marks last, replacing the old ones whole: what the stream holds.
  if (have_marks) {
    plat::OutStream m;
    if (m.open(marks_path.c_str(), plat::OutStream::How::replace, 1 << 16)) m.write(ex.marks.data(), ex.marks.size());
    if (!m.is_open() || !m.close()) {
      complain(kName, "cannot write the marks file '" + marks_path + "'");
      return kNotWritten;
    }
  }
  return kDone;
}

}  // namespace history
