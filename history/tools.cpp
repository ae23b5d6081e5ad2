// tools.cpp - what the four history tools share: arguments, messages,
// opening the Project File and writing the result.
#include <cstdio>

#include "history/history.h"

#include "platform/platform.h"

namespace history {

// Accepts "M.N" or "M.N.R", each part a decimal that may start with '-'. With only two parts, *r
// is -1. Tracing "1.x": after '1' and '.', no digit follows, so the result is false. The outputs
// are written only on success.
bool parse_revision(const std::string& s, bool allow_r, int16_t* m, int16_t* n, int16_t* r) {
  int16_t parts[3] = {0, 0, -1};
  size_t at = 0;
  int count = 0;
  for (;;) {
    // A third '.' has started a fourth part.
    if (count == 3) return false;
    bool negative = at < s.size() && s[at] == '-';
    if (negative) ++at;
    size_t start = at;
    long v = 0;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
      v = v * 10 + (s[at] - '0');
      // Stopping at 32768 keeps `long` from overflowing on a long run of digits. It still lets
      // "-32768" through, while the range check below rejects "+32768".
      if (v > 32768) return false;
    }
    // Catches an empty part, as in "1..2", "1." or a lone "-".
    if (at == start) return false;
    if (negative) v = -v;
    if (v < -32768 || v > 32767) return false;
    parts[count++] = static_cast<int16_t>(v);
    if (at == s.size()) break;
    if (s[at++] != '.') return false;
  }
  // A third part is refused unless the caller allows revisions, as with stowget -a, which wants
  // "M.N".
  if (count < 2 || (count == 3 && !allow_r)) return false;
  *m = parts[0];
  *n = parts[1];
  *r = parts[2];
  return true;
}

// Strips "./" prefixes and the slashes after each one. Tracing ".//./B": at moves 0 → 3 → 5,
// giving "B".
std::string member_argument(const std::string& arg) {
  size_t at = 0;
  while (arg.compare(at, 2, "./") == 0) at = arg.find_first_not_of('/', at + 1);
  return at == std::string::npos ? std::string() : arg.substr(at);
}

// Every byte outside printable ASCII, 0x20..0x7E, becomes \xHH, so typed text can never send
// control codes to the terminal.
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

void complain(const char* program, const std::string& text) {
  plat::OutStream err;
  err.attach_stderr();
  std::string line = std::string(program) + ": " + text + "\n";
  err.write(line.data(), line.size());
}

int show_usage(const char* text) {
  plat::OutStream err;
  err.attach_stderr();
  err.put(text);
  return kUsage;
}

// A damaged file still opens, returning 0 after a warning that names only the first fault. Only a
// failed open gives kUsage.
int open_project(const char* program, const std::string& path, Project* p) {
  if (!p->open(path)) {
    complain(program, "cannot open Project File '" + path + "'" + p->why_not_opened());
    return kUsage;
  }
  if (!p->sound())
    complain(program, "warning: the Project File is damaged (" + p->check().faults.front().what +
                          "); stowcheck lists every problem");
  return 0;
}

// When no version is given, the latest is taken, then confirmed against the list like a given one.
// An empty list with no version given reports "holds no version".
int pick_version(const char* program, const Project& p, bool have_given, int16_t* m, int16_t* n) {
  std::string body;
  Read got = p.read(records::kVersionListKey, &body);
  if (got == Read::unchecked) {
    complain(program, "the Version List lies in a damaged part of the Project File");
    return kDamaged;
  }
  std::vector<records::Version> list = records::decode_version_list(body);
  if (!have_given) {
    records::Version v = records::latest_version(list);
    *m = v.m;
    *n = v.n;
  }
  for (const records::Version& v : list)
    if (v.m == *m && v.n == *n) return 0;
  if (list.empty() && !have_given)
    complain(program, "the Project File holds no version");
  else
    complain(program, "no version " + version_name(*m, *n) + " in the Project File");
  return kNoVersion;
}

// An empty path means standard output, through a 64 KiB buffer. close reports whether every byte
// was written.
bool write_out(const std::string& path, const std::string& bytes) {
  if (!path.empty()) return plat::write_whole_file(path.c_str(), bytes);
  plat::OutStream out;
  out.attach_stdout(1 << 16);
  out.write(bytes.data(), bytes.size());
  return out.close();
}

}  // namespace history
