// varix.cpp - the VARIX command line around the comparison engine.
#include "varix/varix.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "script/apply_memory.h"
#include "platform/platform.h"
#include "platform/tool_switches.h"
#include "varix/engine.h"

namespace varix {

namespace {

// The script stream's buffer: one write per 16 KB of script.
constexpr size_t kScriptBuf = 16384;

// Where the old tool kept backup copies; a name of its own on this system.
constexpr const char* kBackupDir = "c:\\brief\\backup";

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitMemory = 4;
constexpr int kExitBreak = 250;

constexpr const char* kUsage[] = {
    "",
    "VARIX, version 1.3  --  a source file comparison utility",
    "",
    "Usage:  \"VARIX [switches] file1 file2\"",
    "",
    "    If only one filename is given, VARIX will look for a backup file.",
    "",
    "    If second argument is a path, VARIX compares same file in new path.",
    "",
    "    Comparison control switches:",
    "\t-c        Compress multiple whitespace chars to single space.",
    "\t-i        Ignore all whitespace and blank lines.",
    "\t-r=lines  Resync threshold set to no. of lines.  Default: 3.",
    "\t-t        Trim all whitespace at beginning and end of lines.",
    "",
    "    Output format switches:",
    "\t-e        Echo summary results to stderr.",
    "\t-n        Numbers of source lines shown in output.",
    "\t-o=file   Output sent to \"file\".  Default: stdout.",
    "\t-q        Quiet mode (no output if files match).",
    "\t-w=width  Width of output.  Default: 135(tty)/136(file).",
    "\t-x        Exact script: MELDA rebuilds file2 byte for byte.",
};

void say(const char* text) { std::fputs(text, stderr); }

int usage() {
  for (const char* line : kUsage) {
    say(line);
    say("\n");
  }
  return kExitUsage;
}

void put_script_line(void* ctx, const char* text, size_t len) {
  auto* out = static_cast<plat::OutStream*>(ctx);
  out->write(text, len);
  out->put('\n');
}

// -x: the comparison's script is kept in memory until its text lines have
// been made exact.
void keep_script_line(void* ctx, const char* text, size_t len) {
  auto* out = static_cast<std::string*>(ctx);
  out->append(text, len);
  out->push_back('\n');
}

std::string base_name(const std::string& file) {
  size_t cut = file.find_last_of("/\\");
  return cut == std::string::npos ? file : file.substr(cut + 1);
}

// Everything the command line has set.
struct Args {
  Options opt;
  // -x: both files are read as the appliers read them (text mode), and the
  // script's text lines carry the target's lines exactly.
  bool exact = false;
  int files = 0;
  std::string name[2];  // as typed
  std::string path[2];  // as opened: a joined path or a backup name
  plat::InStream in[2];
  // The -o file that takes the script (none: standard output), and the
  // files of earlier -o switches.  An -o file is written beside its name and
  // takes the name only when complete, so nothing named by -o changes
  // before the command line is accepted and both inputs are open; the
  // earlier ones are emptied then, as a later -o replaces them.
  std::unique_ptr<plat::OutStream> script;
  std::vector<std::unique_ptr<plat::OutStream>> replaced;
  std::vector<std::string> file_args;  // every file the command line can make varix read
};

enum class Opened { ok, missing, not_regular };

// Opens an input.  Its lines are read again by position, so only a regular
// file will do: a pipe, a device or a socket is refused, looked at before it
// is opened (opening a FIFO would wait for a writer) and again once open.
Opened open_input(plat::InStream& in, const std::string& path, bool exact) {
  const char* p = path.c_str();
  if (plat::path_exists(p) && !plat::is_directory(p) && !plat::is_regular_file(p)) return Opened::not_regular;
  if (!in.open(p, exact ? plat::Mode::text : plat::Mode::bytes, kStreamBuf)) return Opened::missing;
  if (!in.is_regular()) {
    in.close();
    return Opened::not_regular;
  }
  return Opened::ok;
}

int not_regular(const std::string& path) {
  std::fprintf(stderr, "VARIX: can't compare \"%s\" - not a regular file\n", path.c_str());
  return kExitUsage;
}

// Opens the next file named on the command line; returns the exit status on
// failure, -1 when all is well.
int take_file(Args& a, const char* name) {
  if (a.files == 2) {
    say("VARIX: can only compare two files");
    return kExitUsage;
  }
  int f = a.files++;
  a.name[f] = a.path[f] = name;
  Opened o = open_input(a.in[f], name, a.exact);
  if (o == Opened::not_regular) return not_regular(name);
  if (o == Opened::ok) return -1;
  if (f == 1) {
    std::string joined = name;
    if (join_path(joined, a.name[0])) {
      o = open_input(a.in[1], joined, a.exact);
      if (o == Opened::not_regular) return not_regular(joined);
      if (o == Opened::ok) {
        a.path[1] = joined;
        return -1;
      }
    }
  }
  std::fprintf(stderr, "can't open file \"%s\"\n", name);
  return kExitUsage;
}

void take_output(Args& a, const char* arg) {
  const char* eq = std::strchr(arg, '=');
  const char* name = eq ? eq + 1 : "";
  if (a.script) a.replaced.push_back(std::move(a.script));
  // A file to be compared cannot take the script: replacing it would lose
  // the text the comparison is reading.
  bool an_input = false;
  for (const std::string& f : a.file_args) an_input = an_input || plat::same_file(name, f.c_str());
  // Nor can one that is no regular file: opening a FIFO would wait for a
  // reader, and a device is no script file.
  if (plat::path_exists(name) && !plat::is_directory(name) && !plat::is_regular_file(name)) an_input = true;
  auto out = std::make_unique<plat::OutStream>();
  if (*name && !an_input && out->open(name, plat::OutStream::How::replace, kScriptBuf)) {
    a.script = std::move(out);
    return;
  }
  std::fprintf(stderr, "VARIX: error in output file spec \"%s\" - output goes to stdout\n", name);
}

// Reads one switch; returns the exit status when it ends the program, -1 otherwise.
int take_switch(Args& a, const char* arg) {
  char c = arg[1];
  switch (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) {
    case '?':
    case 'h':
      return usage();
    case 'c':
      a.opt.compress = true;
      return -1;
    case 'i':
      a.opt.ignore = true;
      return -1;
    case 't':
      a.opt.trim = true;
      return -1;
    case 'r': {
      const char* eq = std::strchr(arg, '=');
      long n = eq ? switch_number(eq + 1) : kDefaultThreshold;
      a.opt.threshold = static_cast<int>(n < kMinThreshold ? kMinThreshold : n > kMaxThreshold ? kMaxThreshold : n);
      return -1;
    }
    case 'o':
      take_output(a, arg);
      return -1;
    case 'x':
      a.exact = true;
      return -1;
    case 'e':
    case 'n':
    case 'q':
    case 'w':
      return -1;
    default:
      say("VARIX: unknown switch \"-");
      if (c) std::fputc(c, stderr);
      say("\"\n\n");
      return usage();
  }
}

// With one name only: the backup copy becomes file2.  Returns the exit
// status when a candidate is refused, -1 otherwise.
int find_backup(Args& a) {
  std::string dir = kBackupDir;
  join_path(dir, a.name[0]);  // not joined: the path itself is tried
  for (const std::string& candidate : {backup_name(a.name[0]), dir}) {
    Opened o = open_input(a.in[1], candidate, a.exact);
    if (o == Opened::not_regular) return not_regular(candidate);
    if (o == Opened::ok) {
      a.files = 2;
      a.path[1] = candidate;
      return -1;
    }
  }
  return -1;
}

void warn(const char* what, const std::string& path) {
  std::fprintf(stderr, "VARIX: warning - \"%s\" holds %s\n", path.c_str(), what);
}

// Every file the arguments can make varix read: the names as typed, the
// second name joined with the first's base name when it is a directory,
// and the backup candidates when only one name is given.  An -o naming any
// of them is refused before it can empty it.
void list_inputs(Args& a, int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '?' && argv[i][0] != '-') a.file_args.push_back(argv[i]);
  if (a.file_args.size() >= 2) {
    std::string joined = a.file_args[1];
    if (join_path(joined, a.file_args[0])) a.file_args.push_back(joined);
  } else if (a.file_args.size() == 1) {
    std::string dir = kBackupDir;
    join_path(dir, a.file_args[0]);
    a.file_args.push_back(backup_name(a.file_args[0]));
    a.file_args.push_back(dir);
  }
}

// The usage text as usage() writes it, for --help.
std::string usage_text() {
  std::string text;
  for (const char* line : kUsage) text = text + line + "\n";
  return text;
}

// Whether -x stands anywhere on the command line: it decides how the files
// are read, and they are opened as their names are met, maybe before it.
bool exact_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && (argv[i][1] == 'x' || argv[i][1] == 'X')) return true;
  return false;
}

// -x: the script whose text lines rebuild the target exactly, from the
// comparison's own script (see script::exact_script).  Returns the exit
// status on failure, -1 when `script` holds it.
int exact_script(const Args& a, const std::string& tool_script, std::string* script) {
  std::string bytes[2];
  for (int f = 0; f < 2; ++f) {
    if (!plat::read_whole_file(a.path[f].c_str(), &bytes[f])) {
      std::fprintf(stderr, "VARIX: can't read file \"%s\"\n", a.path[f].c_str());
      return kExitUsage;
    }
  }
  // The result must be the target as MELDA reads text; the source is read
  // by MELDA itself as the script is applied.
  std::string target;
  script::TextPieces pieces(bytes[1]);
  script::Line line;
  while (pieces.next(line)) target.append(line.text, line.len);
  if (!script::exact_script(tool_script, bytes[0], target, script)) {
    std::fprintf(stderr, "VARIX: can't make an exact script for \"%s\"\n", a.path[1].c_str());
    return kExitUsage;
  }
  return -1;
}

int run(int argc, char** argv) {
  int asked = plat::answer_standard_switch(argc, argv, "varix", usage_text(), kExitUsage);
  if (asked >= 0) return asked;
  if (!plat::install_break(plat::BreakMode::ignore)) {
    say("Could not set Ctrl+C handler in VARIX.  Please report this to the author!\n");
    return kExitBreak;
  }
  Args a;
  a.exact = exact_asked(argc, argv);
  a.opt.record_limit = record_limit_seam();
  a.opt.line_limit = line_limit_seam();
  list_inputs(a, argc, argv);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    int status = -1;
    if (arg[0] == '?') status = usage();
    else if (arg[0] == '-') status = take_switch(a, arg);
    else status = take_file(a, arg);
    if (status >= 0) return status;
  }
  if (a.files == 1) {
    int status = find_backup(a);
    if (status >= 0) return status;
  }
  if (a.files < 2) {
    say("VARIX: two files needed\n");
    return usage();
  }

  // The command line is accepted and both inputs are open: what earlier -o
  // switches named is emptied now, and the script goes to its place.
  for (auto& earlier : a.replaced) earlier->close();
  if (!a.script) {
    a.script = std::make_unique<plat::OutStream>();
    a.script->attach_stdout(kScriptBuf);
  }
  std::string kept;  // -x: the comparison's script
  if (a.exact) a.opt.compress = a.opt.ignore = a.opt.trim = false;  // lines compared as they are
  ScriptSink sink = a.exact ? ScriptSink{&kept, keep_script_line} : ScriptSink{a.script.get(), put_script_line};
  Result r = compare_files(a.in[0], a.in[1], a.opt, sink);
  for (int f = 0; f < 2; ++f) {
    if (r.nul[f]) warn("a NUL byte: a line's text ends at it", a.path[f]);
    if (r.ctrl_z_inside[f]) warn("a Ctrl+Z byte before its end: the script may not apply", a.path[f]);
  }
  switch (r.outcome) {
    case Outcome::done:
      if (a.exact) {
        std::string exact;
        int status = exact_script(a, kept, &exact);
        if (status >= 0) {
          a.script->discard();
          return status;
        }
        a.script->write(exact.data(), exact.size());
      }
      // A script cut short (a full disk) must not pass for a complete one.
      if (!a.script->close()) {
        say("VARIX: error writing the script - output incomplete\n");
        return kExitUsage;
      }
      return kExitDone;
    case Outcome::out_of_memory_initialize:
      if (a.exact) a.script->discard();  // no exact script was written
      else a.script->close();  // the script written so far stays
      say("VARIX: out of memory in initialize()\n");
      return kExitMemory;
    case Outcome::out_of_memory_read_line:
      if (a.exact) a.script->discard();
      else a.script->close();
      say("VARIX: out of memory in read_line()\n");
      return kExitMemory;
    case Outcome::unreadable:
      // Nothing read so far stands for the whole file: no script is left
      // that could pass for a complete one.
      a.script->discard();
      std::fprintf(stderr, "VARIX: can't read file \"%s\"\n", a.path[r.file].c_str());
      return kExitUsage;
    case Outcome::too_many_lines:
      a.script->discard();
      std::fprintf(stderr, "VARIX: can't compare \"%s\" - more than %ld lines\n", a.path[r.file].c_str(),
                   static_cast<long>(kMaxLines));
      return kExitUsage;
  }
  return kExitDone;
}

}  // namespace

size_t& record_limit_seam() {
  static size_t limit = 0;
  return limit;
}

int32_t& line_limit_seam() {
  static int32_t limit = 0;
  return limit;
}

bool join_path(std::string& dir, const std::string& file) {
  bool is_dir = plat::is_directory(dir.c_str());
  if (!is_dir && !dir.empty()) {
    char last = dir.back();
    is_dir = last == ':' || last == '\\' || last == '/';
  }
  if (!is_dir) return false;
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  dir += base_name(file);
  return true;
}

std::string backup_name(const std::string& file) {
  return file.substr(0, file.find('.')) + ".bak";
}

long switch_number(const char* text) {
  while (script_format::is_white(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    int d = *text - '0';
    if (n > (LONG_MAX - d) / 10) n = LONG_MAX;  // saturates: any huge value clamps the same
    else n = n * 10 + d;
  }
  return negative ? -n : n;
}

}  // namespace varix

int varix_run(int argc, char** argv) { return varix::run(argc, argv); }
