// stowget.cpp - one revision's text, byte for byte as stored.
#include <algorithm>

#include "history/history.h"
#include "project/project.h"
#include "platform/platform.h"
#include "platform/tool_switches.h"

namespace history {

namespace {

constexpr const char* kName = "stowget";
constexpr const char* kUsageText =
    "usage: stowget PROJECT FILE [M.N[.R]] [-o OUT]\n"
    "       stowget -a PROJECT [M.N] [--set K | --at DATE] [-o DIR] [--force]\n"
    "  writes the text of revision M.N.R of FILE, byte for byte as stored, to\n"
    "  standard output or to OUT; by default the highest revision of the latest\n"
    "  version, with M.N alone the highest revision of that version.  With -a,\n"
    "  every member of version M.N into the folder DIR (default PROJECT-M.N):\n"
    "  its highest revision, the revision set K holds (K a number or the first\n"
    "  line of the set's text), or the highest not later than DATE (ISO 8601);\n"
    "  each file dated by its stored stamp, none overwritten without --force\n";


// The members of M.N: 0, or kDamaged after the message.
int version_members(const Project& p, int16_t m, int16_t n, std::vector<std::string>* members) {
  std::string dir;
  if (p.read(records::directory_key(m, n), &dir) == Read::unchecked) {
    complain(kName, "the Version Directory of " + version_name(m, n) + " lies in a damaged part of the Project File");
    return kDamaged;
  }
  *members = records::decode_directory(dir);
  return 0;
}

// ---- A whole tree: -a ------------------------------------------------------------

struct TreeRequest {
  std::string project, version, set, at, dir;
  bool have_version = false, have_set = false, have_at = false, have_dir = false, force = false;
};

// The set of M.N that `k` names: a number K, else the highest set whose
// text's first line is exactly `k`.  -1 after the message when none is.
int find_set(const Project& p, int16_t m, int16_t n, const std::string& k, int* status) {
  const std::string v = version_name(m, n);
  std::vector<int16_t> numbers;
  const Read got = p.revision_list(records::kSetWord, m, n, &numbers);
  if (got == Read::unchecked) {
    complain(kName, "the set numbers of " + v + " lie in a damaged part of the Project File");
    *status = kDamaged;
    return -1;
  }
  int16_t sm, sn, number;
  bool numeric = !k.empty() && k.find_first_not_of("0123456789") == std::string::npos &&
                 parse_revision("0.0." + k, true, &sm, &sn, &number);
  int found = -1;
  for (int16_t candidate : numbers) {
    if (numeric) {
      if (candidate == number) found = candidate;
      continue;
    }
    records::Note note;
    if (candidate > found && p.note(records::kSetWord, m, n, candidate, &note) && !note.lines.empty() &&
        note.lines.front() == k)
      found = candidate;
  }
  if (found < 0) {
    complain(kName, numeric ? "no set #" + v + "." + k : "no set of " + v + " whose first line is '" + k + "'");
    *status = kNoRevision;
  }
  return found;
}

int tree_run(const TreeRequest& q) {
  int16_t m = 0, n = 0, r = -1;
  if (q.have_version && !parse_revision(q.version, false, &m, &n, &r)) {
    complain(kName, "'" + q.version + "' is not a version M.N");
    return kUsage;
  }
  uint32_t at = 0;
  if (q.have_at && !plat::parse_iso_time(q.at, &at)) {
    complain(kName, "'" + q.at + "' is not an ISO 8601 date");
    return kUsage;
  }
  Project p;
  if (int st = open_project(kName, q.project, &p)) return st;
  if (int st = pick_version(kName, p, q.have_version, &m, &n)) return st;
  const std::string v = version_name(m, n);
  std::vector<std::string> members;
  if (int st = version_members(p, m, n, &members)) return st;

  // The revision of each member to write; -1: left out.
  std::vector<int16_t> wanted(members.size(), -1);
  std::vector<int16_t> highest(members.size(), -1);
  int status = kDone;
  records::Note set;
  if (q.have_set) {
    int k = find_set(p, m, n, q.set, &status);
    if (k < 0) return status;
    std::string why;
    if (!p.note(records::kSetWord, m, n, k, &set, &why)) {
      complain(kName, "set #" + v + "." + std::to_string(k) + " cannot be read: " + why);
      return kDamaged;
    }
  }
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string& f = members[i];
    std::vector<int16_t> list;
    const Read got = p.revision_list(f, m, n, &list);
    if (got == Read::unchecked) {
      complain(kName, "the Revision List of '" + f + "' in " + v + " lies in a damaged part of the Project File");
      return kDamaged;
    }
    if (got == Read::missing) continue;  // never stored: nothing to write
    highest[i] = records::highest_revision(list);
    if (q.have_set) {
      for (const records::Member& e : set.members)
        if (e.entry.name == f && e.m == m && e.n == n) wanted[i] = e.entry.revision;
    } else if (q.have_at) {
      for (int16_t rev : list) {
        FileRecord rec;
        if (rev > wanted[i] && p.file_record(f, m, n, rev, &rec) == Read::found && rec.stamp <= at)
          wanted[i] = rev;
      }
    } else {
      wanted[i] = highest[i];
    }
  }

  // Every text rebuilt before the first file is written.
  std::vector<std::string> texts(members.size());
  std::vector<uint32_t> stamps(members.size(), 0);
  for (size_t i = 0; i < members.size(); ++i) {
    if (wanted[i] < 0) continue;
    const std::string& f = members[i];
    FileRecord rec;
    Rebuild b = revision_text(p, f, m, n, highest[i], wanted[i], &texts[i]);
    if (b.ok && p.file_record(f, m, n, wanted[i], &rec) != Read::found) {
      b.ok = false;
      b.why = records::record_key(f, m, n, wanted[i]) + ": missing";
    }
    if (!b.ok) {
      complain(kName, "revision " + v + "." + std::to_string(wanted[i]) + " of '" + f +
                          "' cannot be rebuilt: " + b.why);
      return kDamaged;
    }
    stamps[i] = rec.stamp;
  }
  p.close();

  std::string dir = q.dir;
  if (!q.have_dir) {
    size_t slash = q.project.rfind('/');
    dir = (slash == std::string::npos ? q.project : q.project.substr(slash + 1)) + "-" + v;
  }
  if (!plat::make_folders(dir)) {
    complain(kName, "cannot make the folder '" + dir + "'");
    return kNotWritten;
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (wanted[i] < 0) continue;
    const std::string& f = members[i];
    switch (plat::place_file(dir, f, texts[i], stamps[i], q.force)) {
      case plat::Placed::written:
        break;
      case plat::Placed::bad_name:
      case plat::Placed::link_on_the_way:
        complain(kName, "warning: '" + f + "' would be written outside '" + dir + "' - left out");
        if (status == kDone) status = kNotWritten;
        break;
      case plat::Placed::in_the_way:
        complain(kName, "'" + dir + "/" + f + "' is in the way (--force overwrites a file)");
        if (status == kDone) status = kInTheWay;
        break;
      case plat::Placed::failed:
        complain(kName, "cannot write '" + dir + "/" + f + "'");
        if (status == kDone || status == kInTheWay) status = kNotWritten;
        break;
    }
  }
  return status;
}

// The text to standard output, or to OUT: written beside it and renamed
// over it once complete, so a run that fails or is killed leaves OUT as it
// was.
bool write_text(const std::string& out, const std::string& text) {
  if (out.empty()) return write_out(out, text);
  plat::OutStream file;
  if (!file.open(out.c_str(), plat::OutStream::How::replace, 1 << 16)) return false;
  file.write(text.data(), text.size());
  return file.close();
}

}  // namespace

int stowget_run(int argc, char** argv) {
  int asked = plat::answer_standard_switch(argc, argv, kName, kUsageText, kNotWritten);
  if (asked >= 0) return asked;
  if (std::find_if(argv + 1, argv + argc, [](const char* a) { return std::string(a) == "-a"; }) != argv + argc) {
    TreeRequest q;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&](bool* have, std::string* into) {
        if (*have || i + 1 >= argc) return false;
        *into = argv[++i];
        return *have = true;
      };
      if (a == "-a") continue;
      if (a == "--force") {
        q.force = true;
      } else if (a == "--set" || a == "--at" || a == "-o") {
        bool* have = a == "--set" ? &q.have_set : a == "--at" ? &q.have_at : &q.have_dir;
        std::string* into = a == "--set" ? &q.set : a == "--at" ? &q.at : &q.dir;
        if (!value(have, into)) return show_usage(kUsageText);
      } else if (a.size() > 2 && a.compare(0, 2, "-o") == 0 && !q.have_dir) {
        q.dir = a.substr(2);
        q.have_dir = true;
      } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
        return show_usage(kUsageText);
      } else {
        args.push_back(a);
      }
    }
    if (args.empty() || args.size() > 2 || (q.have_set && q.have_at) || (q.have_dir && q.dir.empty()))
      return show_usage(kUsageText);
    q.project = args[0];
    q.have_version = args.size() == 2;
    if (q.have_version) q.version = args[1];
    return tree_run(q);
  }
  std::vector<std::string> args;
  std::string out;
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o") {
      if (have_out || i + 1 >= argc) return show_usage(kUsageText);
      out = argv[++i];
      have_out = true;
    } else if (a.size() > 2 && a.compare(0, 2, "-o") == 0) {
      if (have_out) return show_usage(kUsageText);
      out = a.substr(2);
      have_out = true;
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      return show_usage(kUsageText);
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 2 || args.size() > 3 || (have_out && out.empty())) return show_usage(kUsageText);
  int16_t m = 0, n = 0, r = -1;
  const bool have_version = args.size() == 3;
  if (have_version && !parse_revision(args[2], true, &m, &n, &r)) {
    complain(kName, "'" + args[2] + "' is not a version M.N or a revision M.N.R");
    return kUsage;
  }
  const std::string& path = args[0];
  const std::string file = member_argument(args[1]);
  if (have_out && plat::same_file(out.c_str(), path.c_str())) {
    complain(kName, "the output '" + out + "' is the Project File itself");
    return kUsage;
  }

  Project p;
  if (int st = open_project(kName, path, &p)) return st;
  if (int st = pick_version(kName, p, have_version, &m, &n)) return st;
  const std::string v = version_name(m, n);
  std::vector<std::string> members;
  if (int st = version_members(p, m, n, &members)) return st;
  if (std::find(members.begin(), members.end(), file) == members.end()) {
    complain(kName, "'" + file + "' is not a member of version " + v);
    return kNoFile;
  }
  std::vector<int16_t> list;
  const Read got_list = p.revision_list(file, m, n, &list);
  if (got_list == Read::unchecked) {
    complain(kName, "the Revision List of '" + file + "' in " + v +
                        " lies in a damaged part of the Project File");
    return kDamaged;
  }
  if (got_list == Read::missing) {
    complain(kName, "'" + file + "' was never stored in version " + v);
    return kNoRevision;
  }
  const int16_t highest = records::highest_revision(list);
  const bool have_r = have_version && std::count(args[2].begin(), args[2].end(), '.') == 2;
  if (!have_r) r = highest;
  if (r < 0 || std::find(list.begin(), list.end(), r) == list.end()) {
    complain(kName, "no revision " + v + "." + std::to_string(r) + " of '" + file + "'");
    return kNoRevision;
  }
  std::string text;
  Rebuild b = revision_text(p, file, m, n, highest, r, &text);
  const bool sound = p.sound();
  p.close();
  if (!b.ok) {
    complain(kName, "revision " + v + "." + std::to_string(r) + " of '" + file +
                        "' cannot be rebuilt: " + b.why);
    return kDamaged;
  }
  // No stored text holds a NUL byte (the check-in refuses such files): a
  // text that does was rebuilt from damaged blocks.
  if (text.find('\0') != std::string::npos) {
    complain(kName, "revision " + v + "." + std::to_string(r) + " of '" + file +
                        "' cannot be rebuilt: its text holds a NUL byte, which no stored text holds");
    return kDamaged;
  }
  if (!write_text(out, text)) {
    complain(kName, "cannot write " + (have_out ? "'" + out + "'" : std::string("standard output")));
    return kNotWritten;
  }
  // Read from a damaged Project File: written, but not passed off as sound.
  if (!sound) {
    complain(kName, "revision " + v + "." + std::to_string(r) + " of '" + file +
                        "' was written from a damaged Project File");
    return kDamaged;
  }
  return kDone;
}

}  // namespace history
