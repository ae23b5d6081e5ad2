// diff.cpp - difference listings (-d): how each changed member differs
// from its highest stored revision.  Reads the Project File only.
#include "platform/platform.h"
#include "stower/stower.h"

namespace stower {

std::string listing_name(const std::string& file) {
  return file.substr(0, file.find('.')) + ".__D";
}

void diff_file(const std::string& file, int m, int n, int16_t r) {
  RunState& g = run_state();
  uint32_t stamp = 0;
  if (!plat::file_mtime(file.c_str(), &stamp) || plat::is_read_only(file.c_str())) {
    say("Unable to access File '%s' - Skipping\n", file.c_str());
    return;
  }
  const std::string key = records::record_key(file, m, n, r);
  std::string body;
  records::RecordHeader header;
  if (records::read_body(g.handle, key, &body) != 1 || !records::decode_header(body, &header))
    fail_exit(no_file_record, key);
  if (stamp == header.stamp) {
    say("File '%s' has not changed since last STOWER\n", file.c_str());
    return;
  }
  extract_text(temp_text(), body.substr(records::kRecHeader));
  if (run_varix(file, temp_text(), temp_script()) != 0 || !plat::is_regular_file(temp_script())) {
    remove_temps();
    say("Unable to compare File '%s' - Skipping\n", file.c_str());
    return;
  }
  // The listing is written beside its name and renamed into place: what
  // stands at the name (a symbolic link included) is replaced, never
  // written through.
  const std::string listing = listing_name(file);
  std::string beside;
  int fd = plat::file_create_beside(listing.c_str(), &beside);
  int status = -1;
  if (fd >= 0) {
    plat::file_close(fd);
    status = run_peekvarix(temp_script(), file, beside);
  }
  remove_temps();
  if (status != 0 || plat::replace_file(beside.c_str(), listing.c_str()) != 0) {
    if (fd >= 0) plat::remove_file(beside.c_str());
    say("Unable to list the differences for File '%s' - Skipping\n", file.c_str());
    return;
  }
  say("Differences for %s are stored in %s\n", file.c_str(), listing.c_str());
}

void diff_command() {
  RunState& g = run_state();
  select_version();
  for (const records::FileEntry& e : g.files) {
    if (ctrl_c_seen()) break;
    if (!in_directory(e.name)) {
      say("File '%s' not in version %d.%d.\n", e.name.c_str(), g.m, g.n);
      continue;
    }
    diff_file(e.name, g.m, g.n, highest_revision(e.name, g.m, g.n));
  }
}

}  // namespace stower
