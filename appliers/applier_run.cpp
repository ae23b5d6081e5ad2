// applier_run.cpp - command line, opening and closing for both appliers.
#include "appliers/applier_run.h"

#include <cctype>
#include <cstdio>
#include <new>
#include <string>

#include "script/script_reader.h"
#include "platform/tool_switches.h"

namespace applier {

namespace {

// "TOOL: <what> \"NAME\" - Abort!" on standard error.
void abort_message(const Tool& tool, const char* what, const char* name) {
  std::fprintf(stderr, "%s: %s \"%s\" - Abort!\n", tool.name, what, name);
}

// Text after a 0x1A byte is not read: the user is told, the run stands.
void warn_ctrl_z(const Tool& tool, const plat::InStream& in, const char* which, const char* name) {
  if (in.stopped_at_ctrl_z())
    std::fprintf(stderr, "%s: Reading stopped at a Ctrl+Z byte inside %s file \"%s\" - Warning!\n", tool.name,
                 which, name);
}

// Only regular files are read and written: opening a FIFO would wait for a
// writer (or a reader), and a device is no file to replace.  Looked at
// before an input is opened and again once it is open.
bool not_regular(const char* path) {
  return plat::path_exists(path) && !plat::is_directory(path) && !plat::is_regular_file(path);
}

bool open_input(plat::InStream& in, const char* path) {
  if (not_regular(path) || !in.open(path, plat::Mode::text, script::stream_buffer)) return false;
  if (in.is_regular()) return true;
  in.close();
  return false;
}

int run_steps(const Tool& tool, int argc, char** argv) {
  std::string usage, name;
  for (const char* line : tool.usage) usage = usage + line + "\n";
  for (const char* c = tool.name; *c; ++c) name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  int asked = plat::answer_standard_switch(argc, argv, name.c_str(), usage, usage_shown);
  if (asked >= 0) return asked;
  if (argc < 4) {
    for (const char* line : tool.usage) std::fprintf(stderr, "%s\n", line);
    return usage_shown;
  }
  if (!plat::install_break(plat::BreakMode::ignore)) {
    std::fprintf(stderr, "Could not set Ctrl+C handler in %s.  Please report this to the author!\n",
                 tool.name);
    return no_break_handler;
  }
  const char* script_name = argv[1];
  const char* source_name = argv[2];
  const char* dest_name = argv[3];

  plat::InStream script, source;
  plat::OutStream dest;
  if (!open_input(script, script_name)) {
    abort_message(tool, "Unable to open script file", script_name);
    return no_script;
  }
  if (!open_input(source, source_name)) {
    abort_message(tool, "Unable to open source file", source_name);
    return no_source;
  }
  // A destination that is the script or the source cannot be created: the
  // text being read is not written over; nor can one that is no regular
  // file (a FIFO, a device).  Any other destination is written
  // beside its name and takes it only when complete, so a run that fails or
  // is killed leaves the old destination as it was.
  if (plat::same_file(dest_name, script_name) || plat::same_file(dest_name, source_name) ||
      not_regular(dest_name) || !dest.open(dest_name, plat::OutStream::How::replace, script::stream_buffer)) {
    abort_message(tool, "Unable to create destination file", dest_name);
    return no_destination;
  }

  tool.apply(script, source, dest);

  warn_ctrl_z(tool, script, "script", script_name);
  warn_ctrl_z(tool, source, "source", source_name);
  // A file that could not be read to its end leaves no result that could
  // pass for a complete one.
  if (script.failed() || source.failed()) {
    dest.discard();
    if (script.failed()) {
      abort_message(tool, "Unable to read script file", script_name);
      return no_script;
    }
    abort_message(tool, "Unable to read source file", source_name);
    return no_source;
  }
  script.close();
  source.close();
  if (!dest.close()) {
    abort_message(tool, "Unable to write destination file", dest_name);
    return no_destination;
  }
  return done;
}

}  // namespace

int run_applier(const Tool& tool, int argc, char** argv) {
  try {
    return run_steps(tool, argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: Out of memory - Abort!\n", tool.name);
    return no_memory;
  }
}

}  // namespace applier
