// stowget.cpp - one revision's text, byte for byte as stored.
#include <algorithm>

#include "history/history.h"
#include "project/project.h"
#include "platform/platform.h"
#include "platform/tool_switches.h"

namespace history {

namespace {

// The tool name used as the prefix of every complaint, and passed to the standard-switch answer.
constexpr const char* kName = "stowget";
constexpr const char* kUsageText =
    "usage: stowget PROJECT FILE [M.N[.R]] [-o OUT]\n"
    "  writes the text of revision M.N.R of FILE, byte for byte as stored, to\n"
    "  standard output or to OUT; by default the highest revision of the latest\n"
    "  version, with M.N alone the highest revision of that version\n";

// The member name: a path's last part, as the check-in tool stores it.
std::string member_name(const std::string& arg) {
  size_t slash = arg.rfind('/');
  // For example, "src/util.c" becomes "util.c"; a path ending in '/' gives an empty name, which no
  // directory will list, so it ends as kNoFile.
  return slash == std::string::npos ? arg : arg.substr(slash + 1);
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
  // A non-negative result means a standard switch was answered and its status is the exit status.
  int asked = plat::answer_standard_switch(argc, argv, kName, kUsageText, kNotWritten);
  if (asked >= 0) return asked;
  std::vector<std::string> args;
  std::string out;
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o") {
      // A second -o, or -o as the last argument, is a usage error.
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
  // Two or three operands are needed: PROJECT, FILE and an optional M.N or M.N.R; an empty OUT, as
  // in "-o ''", is refused too.
  if (args.size() < 2 || args.size() > 3 || (have_out && out.empty())) return show_usage(kUsageText);
  // r stays -1 unless the operand gave one.
  int16_t m = 0, n = 0, r = -1;
  const bool have_version = args.size() == 3;
  if (have_version && !parse_revision(args[2], true, &m, &n, &r)) {
    complain(kName, "'" + args[2] + "' is not a version M.N or a revision M.N.R");
    return kUsage;
  }
  const std::string& path = args[0];
  const std::string file = member_name(args[1]);
  // write_text replaces OUT, so writing onto the Project File would destroy it; this is refused
  // before it is opened.
  if (have_out && plat::same_file(out.c_str(), path.c_str())) {
    complain(kName, "the output '" + out + "' is the Project File itself");
    return kUsage;
  }

  Project p;
  if (int st = open_project(kName, path, &p)) return st;
  // Fills m and n from the project when no version was given.
  if (int st = pick_version(kName, p, have_version, &m, &n)) return st;
  const std::string v = version_name(m, n);
  std::string dir;
  // Only an unchecked read stops here; a missing directory is left to the membership check below.
  if (p.read(records::directory_key(m, n), &dir) == Read::unchecked) {
    complain(kName, "the Version Directory of " + v + " lies in a damaged part of the Project File");
    return kDamaged;
  }
  std::vector<std::string> members = records::decode_directory(dir);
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
  // The revision counts as given only with two dots: "1.2.3" keeps r = 3, while "1.2" takes the
  // highest stored revision.
  const bool have_r = have_version && std::count(args[2].begin(), args[2].end(), '.') == 2;
  if (!have_r) r = highest;
  // A revision absent from the list is refused, such as 1.2.7 when the list holds 0 to 5.
  if (r < 0 || std::find(list.begin(), list.end(), r) == list.end()) {
    complain(kName, "no revision " + v + "." + std::to_string(r) + " of '" + file + "'");
    return kNoRevision;
  }
  std::string text;
  Rebuild b = revision_text(p, file, m, n, highest, r, &text);
  // Soundness is read before close and acted on only after the text is written, so a damaged file
  // still yields its text but exits kDamaged.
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
  // The project is already closed here, so a failed write leaves nothing open.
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
