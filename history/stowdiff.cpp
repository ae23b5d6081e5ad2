// stowdiff.cpp - what differs between stored revisions and the files on
// disk, as a unified diff.
#include <algorithm>

#include "history/history.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/tool_switches.h"
#include "project/project.h"
#include "varix/unified_diff.h"

namespace history {

namespace {

constexpr const char* kName = "stowdiff";
constexpr const char* kUsageText =
    "usage: stowdiff PROJECT [-r M.N.R [-r M.N.R]] [-U N] [FILE...]\n"
    "  writes the differences as a unified diff: without -r each member's highest\n"
    "  revision in the latest version against the file on disk (the named members,\n"
    "  or every member whose stamp differs); with one -r that revision against the\n"
    "  file on disk; with two the first revision against the second; N lines of\n"
    "  context (3 unless -U); exit 0 nothing differs, 1 something does, 2 trouble\n";

// Statuses, as diff's.
constexpr int kSame = 0;
constexpr int kDiffer = 1;
constexpr int kTrouble = 2;

// One side of a comparison: a stored revision, or the working file (r < 0).
struct Side {
  // r is -1 for the working file and kHighest (-2) for a stored side whose revision is filled in
  // later from its member's highest; sides parsed from -r always hold r >= 0.
  int16_t m = 0, n = 0, r = -1;
  bool working() const { return r == -1; }
};

// Used only after text_of has replaced kHighest with the real number, so the label always shows a
// resolved M.N.R.
std::string revision_name(const Side& s) { return version_name(s.m, s.n) + "." + std::to_string(s.r); }


// Collects the whole diff in out, so nothing reaches standard output until every file has been
// compared; trouble and differ together choose the exit status.
struct Differ {
  const Project& p;
  varix::DiffOptions options;
  std::string out;
  bool trouble = false;
  bool differ = false;

  void fail(const std::string& text) {
    complain(kName, text);
    trouble = true;
  }

  // The highest revision of `file` in the side's version, or -1 after the
  // message when there is none to be had.
  int16_t highest(const std::string& file, int16_t m, int16_t n, std::vector<int16_t>* list) {
    const std::string v = version_name(m, n);
    std::string dir;
    if (p.read(records::directory_key(m, n), &dir) == Read::unchecked) {
      fail("the Version Directory of " + v + " lies in a damaged part of the Project File");
      return -1;
    }
    std::vector<std::string> members = records::decode_directory(dir);
    if (std::find(members.begin(), members.end(), file) == members.end()) {
      fail("'" + file + "' is not a member of version " + v);
      return -1;
    }
    const Read got = p.revision_list(file, m, n, list);
    if (got == Read::unchecked) {
      fail("the Revision List of '" + file + "' in " + v + " lies in a damaged part of the Project File");
      return -1;
    }
    if (got == Read::missing) {
      fail("'" + file + "' was never stored in version " + v);
      return -1;
    }
    return records::highest_revision(*list);
  }

  // The text of one side; false after the message.  A side without a
  // revision number is given its member's highest revision.
  bool text_of(const std::string& file, Side* s, std::string* text) {
    if (s->working()) {
      std::string bytes;
      // A path that is not a regular file and a failed read give the same message.
      if (!plat::is_regular_file(file.c_str()) || !plat::read_whole_file(file.c_str(), &bytes)) {
        fail("cannot read '" + file + "'");
        return false;
      }
      *text = plat::text_of(bytes);  // as the check-in tool would store it
      return true;
    }
    std::vector<int16_t> list;
    const int16_t top = highest(file, s->m, s->n, &list);
    if (top < 0) return false;
    // Example: with list {0,2,5} and no -r, r becomes 5; with -r naming revision 2 the rebuild
    // starts at 5 and works down to 2.
    if (s->r == kHighest) s->r = top;
    // Only revisions the list names are accepted, even though the rebuild may pass through
    // unlisted ones on its way down.
    if (std::find(list.begin(), list.end(), s->r) == list.end()) {
      fail("no revision " + revision_name(*s) + " of '" + file + "'");
      return false;
    }
    Rebuild b = revision_text(p, file, s->m, s->n, top, s->r, text);
    if (!b.ok) {
      fail("revision " + revision_name(*s) + " of '" + file + "' cannot be rebuilt: " + b.why);
      return false;
    }
    return true;
  }

  // Kept apart from -1 so a stored side waiting for its highest revision never reads as the
  // working file.
  static constexpr int16_t kHighest = -2;  // a stored side whose revision is the highest

  void compare(const std::string& file, Side older, Side newer) {
    std::string a, b;
    // Older is read before newer, and a failure in either leaves this file out after its message.
    // The Sides are copies, so resolving kHighest here does not change the caller's.
    if (!text_of(file, &older, &a) || !text_of(file, &newer, &b)) return;
    const std::string la = file + "\t" + (older.working() ? "(working file)" : revision_name(older));
    const std::string lb = file + "\t" + (newer.working() ? "(working file)" : revision_name(newer));
    // An empty diff means the texts match, so neither out nor differ changes.
    std::string d = varix::unified_diff(varix::split_lines(a), varix::split_lines(b), la, lb, options);
    if (d.empty()) return;
    differ = true;
    out += d;
  }
};

}  // namespace

int stowdiff_run(int argc, char** argv) {
  int asked = plat::answer_standard_switch(argc, argv, kName, kUsageText, kTrouble);
  if (asked >= 0) return asked;
  std::vector<std::string> args, revs;
  std::string context;
  bool have_context = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // -r and -U take the next argument or one glued on (-r1.0.3, -U5); a second -U in either form
    // is refused, while -r may repeat and is counted afterwards.
    if (a == "-r" || a == "-U") {
      if (i + 1 >= argc) return show_usage(kUsageText);
      (a == "-r" ? revs.emplace_back() : context) = argv[++i];
      if (a == "-U") {
        if (have_context) return show_usage(kUsageText);
        have_context = true;
      }
    } else if (a.size() > 2 && a.compare(0, 2, "-r") == 0) {
      revs.push_back(a.substr(2));
    } else if (a.size() > 2 && a.compare(0, 2, "-U") == 0) {
      if (have_context) return show_usage(kUsageText);
      context = a.substr(2);
      have_context = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return show_usage(kUsageText);
    } else {
      args.push_back(a);
    }
  }
  // With any -r at least one FILE must follow the project, because only the no -r form can choose
  // its files itself.
  if (args.empty() || revs.size() > 2 || (!revs.empty() && args.size() < 2))
    return show_usage(kUsageText);

  varix::DiffOptions options;
  if (have_context) {
    size_t at = 0;
    unsigned long v = 0;
    // Digits accumulate only while v is at most 100000000, so an overlong number stops early,
    // leaves at short of the end and is refused instead of overflowing; '5x' stops at 'x' and
    // fails the same way.
    for (; at < context.size() && context[at] >= '0' && context[at] <= '9' && v <= 100000000; ++at)
      v = v * 10 + static_cast<unsigned long>(context[at] - '0');
    if (context.empty() || at != context.size()) {
      complain(kName, "'" + context + "' is not a number of context lines");
      return kTrouble;
    }
    options.context = v;
  }
  std::vector<Side> sides;
  for (const std::string& s : revs) {
    Side side;
    // A negative R is refused here, so a parsed side can never be taken for the working file or
    // kHighest.
    if (!parse_revision(s, true, &side.m, &side.n, &side.r) || side.r < 0) {
      complain(kName, "'" + s + "' is not a revision M.N.R");
      return kTrouble;
    }
    sides.push_back(side);
  }

  Project p;
  // A nonzero result means the project was not opened, and the status is kTrouble.
  if (open_project(kName, args[0], &p)) return kTrouble;
  Differ d{p, options, {}, false, false};

  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) files.push_back(member_argument(args[i]));
  if (sides.empty()) {
    // The latest version's highest revisions against the working files.
    int16_t m = 0, n = 0;
    if (pick_version(kName, p, false, &m, &n)) return kTrouble;
    if (files.empty()) {
      // Every member whose file's stamp is not that of its highest revision.
      for (const std::string& f : p.members(m, n)) {
        std::vector<int16_t> list;
        if (p.revision_list(f, m, n, &list) != Read::found) continue;  // never stored
        FileRecord rec;
        uint32_t stamp = 0;
        if (p.file_record(f, m, n, records::highest_revision(list), &rec) == Read::found &&
            plat::file_mtime(f.c_str(), &stamp) && stamp == rec.stamp)
          continue;
        files.push_back(f);
      }
    }
    sides.push_back(Side{m, n, Differ::kHighest});
  }
  // Sorting and removing duplicates diffs a file named twice only once, in name order.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  // Every version is checked before any diff is made, the chosen latest one included, so a wrong
  // -r gives no partial output.
  for (const Side& s : sides)
    if (!p.has_version(s.m, s.n)) {
      complain(kName, "no version " + version_name(s.m, s.n) + " in the Project File");
      return kTrouble;
    }
  // With one -r the default Side (r -1) is the working file. A failure on one file only sets
  // trouble, and the loop goes on to the rest.
  for (const std::string& f : files) d.compare(f, sides[0], sides.size() == 2 ? sides[1] : Side{});
  p.close();

  plat::OutStream o;
  // The collected diffs go out even when some files failed.
  o.attach_stdout(1 << 16);
  o.write(d.out.data(), d.out.size());
  if (!o.close()) {
    complain(kName, "standard output could not be written");
    return kTrouble;
  }
  // trouble outranks differ, so a run that found differences but also failed on a file exits 2.
  return d.trouble ? kTrouble : d.differ ? kDiffer : kSame;
}

}  // namespace history
