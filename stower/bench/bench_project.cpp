// bench_project.cpp - benchmark helper (scripts/bench_stower.sh): what a
// Project File holds, read only.
//
//   bench_project chain PROJECT FILE M.N DIR
//       writes DIR/text (the highest revision's text) and DIR/script.R for
//       every lower revision R (the script that turns revision R + 1 into
//       R), for melda to rebuild down the chain; prints the highest revision
//   bench_project sizes PROJECT
//       where the file's bytes go: the bodies of full texts, scripts, the
//       undo journal (Undo Record and saved copies) and the other records,
//       the items' names and lengths, the blocks in use and on the free chain
//
// Exit status 1 on any fault.
#include <cstdio>
#include <string>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "platform/platform.h"
#include "project/records.h"

namespace {

bool body_after_header(int handle, const std::string& key, char form, std::string* text) {
  std::string body;
  records::RecordHeader h;
  if (records::read_body(handle, key, &body) != 1 || !records::decode_header(body, &h) ||
      h.form != form)
    return false;
  *text = body.substr(records::kRecHeader);
  return true;
}

int chain(int h, const char* file_arg, const char* version, const std::string& dir) {
  int m = 0, n = 0;
  if (std::sscanf(version, "%d.%d", &m, &n) != 2) return 1;
  const std::string file = file_arg;
  std::string list;
  if (records::read_body(h, records::revision_list_key(file, m, n), &list) != 1) return 1;
  const int top = records::highest_revision(records::decode_revision_list(list));
  std::string text;
  if (!body_after_header(h, records::record_key(file, m, n, top), records::kFull, &text) ||
      !plat::write_whole_file((dir + "/text").c_str(), text))
    return 1;
  for (int r = top - 1; r >= 0; --r)
    if (!body_after_header(h, records::record_key(file, m, n, r), records::kScript, &text) ||
        !plat::write_whole_file((dir + "/script." + std::to_string(r)).c_str(), text))
      return 1;
  std::printf("%d\n", top);
  return 0;
}

int sizes(int h) {
  const BlkHeader* hdr = blk_hdr(h);
  int64_t texts = 0, scripts = 0, journal = 0, other = 0, names = 0;
  int64_t items = 0;
  for (int32_t group = 0; group < hdr->modulo; ++group) {
    GroupWalk w;
    walk_group(&w, h, group);
    char name[kItemNameMax];
    int32_t length = 0;
    while (walk_item(&w, name, sizeof name, &length)) {
      ++items;
      names += static_cast<int64_t>(std::string(name).size()) + 1 + 4;  // name, NUL, length
      std::string key = name;
      char head[records::kRecHeader] = {};
      if (length >= records::kRecHeader) read_itm(&w.pos, head, records::kRecHeader);
      walk_pass(&w);
      if (key.rfind(records::kOldPrefix, 0) == 0 || key == records::kUndoKey)
        journal += length;
      else if (key[0] != '*' && length >= records::kRecHeader && head[records::kRecForm] == records::kFull &&
               key.rfind(records::kCommentWord, 0) != 0 && key.rfind(records::kSetWord, 0) != 0)
        texts += length;
      else if (key[0] != '*' && length >= records::kRecHeader && head[records::kRecForm] == records::kScript)
        scripts += length;
      else
        other += length;
    }
  }
  int64_t free_blocks = 0;
  for (int32_t b = hdr->freehead; b > 0 && free_blocks < hdr->nblocks; ++free_blocks) {
    const uint8_t* p = get_blk(h, b);
    b = static_cast<int32_t>(records::get32(reinterpret_cast<const char*>(p) + blkfmt::kBlkNext));
  }
  std::printf("items %lld: full_texts %lld, scripts %lld, undo_journal %lld, other %lld, names_and_lengths %lld\n",
              static_cast<long long>(items), static_cast<long long>(texts),
              static_cast<long long>(scripts), static_cast<long long>(journal),
              static_cast<long long>(other), static_cast<long long>(names));
  std::printf("blocks %d: in_groups %lld, free %lld, header 1\n", hdr->nblocks,
              static_cast<long long>(hdr->nblocks - 1 - free_blocks), static_cast<long long>(free_blocks));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "chain" && argc == 6) || (mode == "sizes" && argc == 3))) {
    std::fputs("usage: bench_project chain PROJECT FILE M.N DIR\n"
               "       bench_project sizes PROJECT\n", stderr);
    return 1;
  }
  int h = open_blk(argv[2], BlkMode::read_only);
  if (h < 0) {
    std::fprintf(stderr, "bench_project: cannot open %s\n", argv[2]);
    return 1;
  }
  int status = mode == "chain" ? chain(h, argv[3], argv[4], argv[5]) : sizes(h);
  if (status != 0) std::fprintf(stderr, "bench_project: %s of %s failed\n", argv[1], argv[2]);
  clos_blk(h);
  return status;
}
