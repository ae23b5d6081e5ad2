// driver.cpp - the check-in tool's command line, File List, Project File,
// error table and the roll-back after Ctrl+C.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "platform/platform.h"
#include "platform/tool_switches.h"
#include "project/project.h"
#include "stower/stower.h"

namespace stower {

namespace {

constexpr const char* kUsage =
    "STOWER, version 1.3  --  QARN file stower utility\n"
    "\n"
    "Usage: STOWER -vM.N project file..file\n"
    "         -or-\n"
    "       STOWER -i[M.N] project [file..file]\n"
    "         -or-\n"
    "       STOWER -c[M.N] project [file..file]\n"
    "         -or-\n"
    "       STOWER -s[M.N] project\n"
    "         -or-\n"
    "       STOWER -d[M.N] project [file..file]\n"
    "         -or-\n"
    "       STOWER -u project\n"
    "\n"
    "Where:   M.N         Version level to be updated. (optional with -i form)\n"
    "         project     Name of the project database file.\n"
    "         file        Source file(s) to update. (optional with -i form)\n"
    "                     File names may contain wildcards\n";

// What --help adds to the usage text: a line for each command.
constexpr const char* kCommands =
    "\n"
    "Commands:\n"
    "  -vM.N   make the files members of version M.N (creating it), storing each as revision 0\n"
    "  -i      store a new revision of each changed member (all members when no file is named)\n"
    "  -c      as -i, then ask for a comment on the revisions stored\n"
    "  -s      make a set of the version's highest revisions, with a typed text\n"
    "  -d      write a listing of each changed member's differences to NAME.__D\n"
    "  -u      undo the last run that changed the Project File\n";

// The messages of the error table, by code; "%s" is the key in use (3 to
// 12), the project name (13) or the file being written (14).  Each ends
// with a line end.
constexpr const char* kMessages[] = {
    nullptr,
    nullptr,  // 1: the usage text
    "No such version: %d.%d",
    "Unable to access File Record: %s",
    "Unable to access Revision List: %s",
    "Unable to access Version Directory: %s",
    "Unable to access Version List: %s",
    "Unable to allocate File List",
    "Unable to allocate Version Directory",
    "Unable to create File Record: %s",
    "Unable to create Revision List: %s",
    "Unable to create Version Directory: %s",
    "Unable to create Version List: %s",
    "Unable to open Project Database: %s",
    "Error while writing to File: %s",
    "Undo aborted at user request",
    "No Undo information in Project file",
    "Nothing to Undo",
    "Unable to create Undo Record",
    "Error while accessing Undo Record",
    "No number left after: %s",
    "Not every changed file was stored: %s",
    "No file matched the file names given - nothing was done",
    "Unable to write temporary files in the current folder",
    "Project File is damaged, nothing was changed: %s",
};

// Cached blocks: the check-in tool keeps the cache small (storing a big
// text enlarges it: checkin.cpp).
constexpr int kCacheLimit = 50;

// "%d.%d" as the old run-time read it: blanks, an optional sign and
// digits, a point, the same again; what follows is ignored.  False unless
// both numbers were read (and fit 16 bits).
bool read_version(const char* p, int16_t* m, int16_t* n) {
  auto number = [&p](int16_t* out) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
      if ((v = v * 10 + (*p - '0')) > 32768) v = 32768 + 1;
    if (negative) v = -v;
    if (v < -32768 || v > 32767) return false;
    *out = static_cast<int16_t>(v);
    return true;
  };
  if (!number(m)) return false;
  if (*p++ != '.') return false;
  return number(n);
}

// A name shown in a warning: bytes outside printable ASCII as '?'.
std::string printable(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c < 0x20 || c > 0x7E) c = '?';
  return s;
}

// Each file argument that matches nothing is named in a warning (one that
// names a folder, a FIFO or a device gets the warning of a file that cannot
// be stored); when arguments were given and none matched, the run ends
// before anything changes.
void build_file_list(int argc, char** argv) {
  RunState& g = run_state();
  std::vector<std::string> names;
  std::set<std::string> refused;
  bool matched = false;
  for (int i = 3; i < argc; ++i) {
    std::vector<std::string> found = plat::dir_search(argv[i]);
    if (found.empty()) {
      const bool wild = std::strpbrk(argv[i], "*?") != nullptr;
      if (!wild && plat::path_exists(argv[i]))
        say("Unable to access File '%s' - Skipping\n", printable(argv[i]).c_str());
      else
        say("No file matches '%s'\n", printable(argv[i]).c_str());
      continue;
    }
    matched = true;
    for (std::string& name : found) {
      // A name whose folder is a link out of this one is refused too: the
      // member would be another folder's file.
      if (records::member_name_fits(name) && !plat::leaves_folder(".", name)) {
        names.push_back(std::move(name));
      } else {
        refused.insert(name);
      }
    }
  }
  if (argc > 3 && !matched) fail_exit(no_file_matched);
  for (const std::string& name : refused)
    say("File name '%s' cannot be kept in a Project File - Skipping\n", printable(name).c_str());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    records::FileEntry e;
    e.name = name;
    const FileLook look = look_at(name);
    e.stamp = look.stamp;
    g.files.push_back(e);
    g.looks.push_back(look);
  }
}

// Why the Project File did not open, in a line of its own.
void say_why_not_opened(const char* path) {
  const BlkOpenError why = blk_open_error();
  if (why == BlkOpenError::none || why == BlkOpenError::unreadable) {
    if (plat::path_exists(path) && plat::is_read_only(path))
      say("Reason: permission denied\n");
    else
      say("Reason: not a Project File\n");
  } else {
    say("Reason: %s\n", blk_open_reason(why));
  }
}

void open_or_create() {
  RunState& g = run_state();
  const char* path = g.project.c_str();
  // The Project File's last change before this run: a member stamp that
  // is not older may hide an edit of the same second.
  g.project_stamp_known = plat::file_mtime(path, &g.project_stamp);
  g.handle = project::open_for_change(path);
  // A Project File held by another program is neither created over nor
  // called "not a Project File": the run says why and ends with error 13.
  if (g.handle < 0 && project::open_error() == BlkOpenError::locked) {
    say("The file '%s' is in use by another program!\n", path);
    fail_exit(no_project);
  }
  // A journal beside it that belongs to no file there is neither applied
  // nor created over: the run says so and ends with error 13.
  auto stale_journal = [&] {
    if (project::open_error() != BlkOpenError::stale_journal) return;
    say("The journal '%s-journal' belongs to no Project File there: it is left alone!\n", path);
    fail_exit(no_project);
  };
  if (g.handle < 0) stale_journal();
  if (g.handle < 0 && g.command == 'v') {
    if (plat::path_exists(path)) {
      say("The file '%s' already exists and is NOT a Project File!\n", path);
      fail_exit(no_project);
    } else {
      say("Creating new Project file '%s'\n", path);
      if (!project::create(path)) stale_journal();  // else the open that follows decides
      g.handle = project::open_for_change(path);
    }
  }
  if (g.handle < 0) {
    g.reason_pending = true;
    fail_exit(no_project);
  }
}

}  // namespace

RunState& run_state() {
  static RunState state;
  return state;
}

namespace {

std::string format_line(const char* format, va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

void write_err(const std::string& text) {
  plat::OutStream err;
  err.attach_stderr();
  err.write(text.data(), text.size());
}

// The lines held back since the first announcement not yet made lasting:
// each with whether it tells of work stored.
struct HeldLine {
  std::string text;
  bool announcement;
};
// Made once and never destroyed, so that the lines are still there for the
// release at program exit.
std::vector<HeldLine>& held() {
  static auto* lines = new std::vector<HeldLine>;
  return *lines;
}

}  // namespace

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_line(format, args);
  va_end(args);
  // Behind a held announcement every line waits too, so that the order of
  // the lines stays as it was said.
  if (held().empty())
    write_err(text);
  else
    held().push_back({std::move(text), false});
}

void announce(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_line(format, args);
  va_end(args);
  static bool registered = false;
  if (!registered) {
    registered = true;
    // A fatal error of the block store ends the program with the run's
    // journal kept: its work is taken back, so only the other lines go out.
    std::atexit([] {
      drop_announcements();
      release_held();
    });
  }
  held().push_back({std::move(text), true});
}

void drop_announcements() {
  std::erase_if(held(), [](const HeldLine& line) { return line.announcement; });
}

void release_held() {
  std::string text;
  for (const HeldLine& line : held()) text += line.text;
  held().clear();
  if (!text.empty()) write_err(text);
}

void commit_point() {
  RunState& g = run_state();
  if (g.handle >= 0 && !g.first_change) {
    journal_flush();
    if (project::commit_for_change(g.handle) < 0) {
      g.handle = -1;
      drop_announcements();
      fail_exit(write_error, g.project);
    }
  }
  release_held();
}

bool ctrl_c_seen() { return plat::break_seen(); }

void usage_fault(const std::string& what) {
  say("%s\n", what.c_str());
  fail_exit(usage_error);
}

void refuse_number(const std::string& key) {
  say("No number left after %s - Nothing stored for it\n", key.c_str());
  run_state().last_number = key;
}

void fail_exit(int code, const std::string& key) {
  RunState& g = run_state();
  if (code == usage_error) {
    say("%s", kUsage);
  } else if (code == no_such_version) {
    say(kMessages[code], g.m, g.n);
  } else if (code == no_project) {
    say(kMessages[code], g.project.c_str());
  } else if (code > 0 && code < static_cast<int>(std::size(kMessages)) && kMessages[code]) {
    say(kMessages[code], key.c_str());
  }
  if (code != usage_error) say("\n");
  if (code == no_project && g.reason_pending) say_why_not_opened(g.project.c_str());
  if (g.temps_in_use) remove_temps();
  if (g.handle >= 0) {
    journal_flush();  // a failure here comes back with the strings taken
    // A close that fails keeps the journal: the run is taken back, and
    // nothing of it is announced.
    if (project::close_for_change(g.handle) < 0) drop_announcements();
    g.handle = -1;
  }
  release_held();
  project::end_program(code);
  std::_Exit(code);  // end_program returns only while a closing is under way
}

std::string child_argument(const std::string& name) {
  if (!name.empty() && (name[0] == '-' || name[0] == '?')) return "./" + name;
  return name;
}

namespace {

int run_steps(int argc, char** argv) {
  const std::string help = std::string(kUsage) + kCommands;
  int asked = plat::answer_standard_switch(argc, argv, "stower", help, usage_error);
  if (asked >= 0) return asked;
  project::use_store();
  RunState& g = run_state();
  // The switch: '-' or '/' and a letter.  An argument that begins with '/'
  // and holds a second '/' is a path, not a switch.
  if (argc < 2) fail_exit(usage_error);
  if (argv[1][0] != '-' && argv[1][0] != '/')
    usage_fault("'" + printable(argv[1]) + "' is not a switch: a switch begins with '-'");
  if (argv[1][0] == '/' && std::strchr(argv[1] + 1, '/'))
    usage_fault("'" + printable(argv[1]) + "' is a path, not a switch");
  if (argc < 3) usage_fault("No Project File named after the switch");
  if (!plat::install_break(plat::BreakMode::flag)) {
    say("Could not set Ctrl+C handler.  Please report this to the author!\n");
    project::end_program(kNoBreakHandler);
    return kNoBreakHandler;
  }
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argv[1][1])));
  if (letter == 'c') {
    g.comment = true;
    letter = 'i';
  }
  if (!letter || !std::strchr("ivsdu", letter))
    usage_fault("Unknown switch '" + printable(argv[1]) + "': the commands are -v, -i, -c, -s, -d and -u");
  g.command = letter;
  const std::string shown(argv[1], 2);
  if ((letter == 's' || letter == 'u') && argc > 3)
    usage_fault(shown + " takes no file names ('" + printable(argv[3]) + "' given)");
  if (argv[1][2] != '\0') {
    records::Version v;
    if (!read_version(argv[1] + 2, &v.m, &v.n))
      usage_fault("'" + printable(argv[1] + 2) + "' is not a version: write it as M.N, as in " + shown + "1.0");
    g.requested = v;
    g.m = v.m;
    g.n = v.n;
  }
  g.project = argv[2];
  if (letter == 'v' && !g.requested) usage_fault(shown + " needs a version: " + shown + "M.N");
  if (letter == 'u' && g.requested) usage_fault(shown + " takes no version: it undoes the last run");
  project::set_cache_limit(kCacheLimit);
  build_file_list(argc, argv);
  open_or_create();

  switch (letter) {
    case 'v': version_command(); break;
    case 's': set_command(); break;
    case 'd': diff_command(); break;
    case 'u':
      undo_prepare(true);
      undo_replay();
      break;
    default: store_command(); break;
  }
  journal_flush();

  if (letter != 'u' && letter != 'd' && ctrl_c_seen()) {
    say("\n\n\aCtrl+C detected!  Beginning UNDO procedure.\n");
    // Only a journal that this run started is taken back: interrupted
    // before its first change, the run leaves the previous run's journal
    // alone and ends as when there is nothing to undo.
    if (g.first_change) fail_exit(nothing_to_undo);
    undo_prepare(false);
    undo_replay();
  }

  // A Project File whose last blocks or header did not reach the disk is
  // no success: the run ends with error 14 naming it.
  const bool wrote = !g.first_change && !ctrl_c_seen() && (letter == 'i' || letter == 'v');
  const project::Growth growth = wrote ? project::plan_growth(g.handle, g.items_checked) : project::Growth{};
  const int closed = project::close_for_change(g.handle);
  g.handle = -1;
  if (closed < 0) {
    drop_announcements();  // the next opening takes the run back
    fail_exit(write_error, g.project);
  }
  release_held();  // what they announce has lasted
  // Work refused for want of a number is no complete run.
  if (!g.last_number.empty()) {
    fail_exit(no_number_left, g.last_number);
  }
  if (growth.to > 0 && project::grow(growth))
    say("Project file '%s' regrouped: Modulo %d to %d\n", g.project.c_str(), growth.from, growth.to);
  // What was stored stays; the status says that not everything was.
  if (g.unstored > 0)
    fail_exit(not_all_stored, std::to_string(g.unstored) + (g.unstored == 1 ? " file" : " files") +
                                  " skipped because of a fault");
  g.files.clear();
  g.looks.clear();
  g.directory.clear();
  project::end_program(0);
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  // Memory refused anywhere ends the run through the error table (error
  // 7), the Project File closed as after any other error, never with an
  // abort.
  try {
    return run_steps(argc, argv);
  } catch (const std::bad_alloc&) {
    fail_exit(no_file_list);
  }
}

}  // namespace stower
