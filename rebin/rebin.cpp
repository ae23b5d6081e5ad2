// rebin.cpp - the resizer's command line, scan and statistics report.
//
// One straight flow: parse the arguments, open the Item File read-only,
// derive the scratch name, walk every group counting items and bytes (and,
// with -m, spreading them over the groups of the chosen Modulo), print the
// map and the totals, settle the new Modulo, and hand over to the resize.
#include "rebin/rebin.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "platform/platform.h"
#include "platform/tool_switches.h"
#include "rebin/rebin_parts.h"

namespace {

constexpr int kPayload = blkfmt::kPayloadSize;  // 500 data bytes per block: the unit of the figures
constexpr int16_t kModuloLimit = 16383;  // -m: the map's byte table (4 bytes a group) stays under 64 KB
constexpr int kAvgOneGroupEach = 300;    // items this large get a group each
constexpr int kFillTarget = 450;         // bytes a group should hold: a block with room to grow
constexpr int16_t kModuloMax = 32767;    // the header holds a signed 16-bit Modulo
constexpr const char* kScratchExt = ".$$$";
constexpr size_t kDamageLines = 10;      // findings shown for a damaged file; the rest are counted

constexpr const char* kUsage =
    "REBIN - Item File Resizing Utility - Version 2.4\n\n"
    "Usage : rebin [-e pathname] [-m xx] [-r [-i]] filename\n\n"
    "-e pathname    Define a Path Name in Environment to be used\n"
    "               when opening the Item File.\n\n"
    "-m xx          Use Modulo (xx) for new file.\n"
    "                (will also report new items per group\n"
    "                 statistics unless '-r' used)\n\n"
    "-r             Resize file. Without this option, REBIN\n"
    "               will just report statistics.\n\n"
    "-i             List Item ID's while copying.\n\n"
    "filename       The Item File to be used.\n";

// Run settings, from the command line.
struct Settings {
  const char* file = nullptr;  // first argument that is not an option
  int16_t m = 0;               // chosen Modulo
  bool chosen = false;         // -m with a valid value
  bool resize = false;         // -r
  bool list = false;           // -i
};

// An argument that begins with "-" or "/" is an option; one that begins with
// "/" and holds a second "/" is an absolute path.
bool is_option(const char* arg) {
  if (arg[0] == '-') return true;
  return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

void parse(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!is_option(arg)) {
      if (s->file == nullptr)
        s->file = arg;
      else
        std::fprintf(stderr, "Extra Filename '%s' ... Ignored!\n", arg);
      continue;
    }
    char letter = arg[1];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter == 'e' || letter == 'm') {
      // The value follows the letter, or is the next argument.  An option
      // with nothing behind it at the end of the line has no value.
      const char* value = nullptr;
      if (arg[2] != '\0')
        value = arg + 2;
      else if (i + 1 < argc)
        value = argv[++i];
      if (letter == 'e') {
        if (value != nullptr) set_blkenv(value);
        continue;
      }
      s->m = value != nullptr ? rebin_atoi16(value) : 0;
      s->chosen = s->m > 0;
      if (s->m > kModuloLimit) {
        std::fprintf(stderr, "Invalid Modulo (%d) - Ignored!\n", s->m);
        s->chosen = false;
      }
    } else if (letter == 'r') {
      s->resize = true;
    } else if (letter == 'i') {
      s->list = true;
    } else {
      std::fprintf(stderr, "Invalid Argument '%c' ... Ignored!\n", letter);
    }
  }
}

// Figures of the scan, and the map of the chosen Modulo.
struct Scan {
  int64_t items = 0;
  int64_t bytes = 0;
  int64_t blocks = 0;     // blocks needed: payloads the packed groups fill
  bool useless = false;   // a chain goes on past its end mark
  ItmChainCheck chains;   // the whole-file chain check; a damaged file is not counted
  // Present only when a Modulo was chosen without -r.  Wider than the old
  // 16-bit counts, so a crowded group never prints a wrapped count.
  std::unique_ptr<int32_t[]> map_count;
  std::unique_ptr<int64_t[]> map_bytes;
};

void scan_file(int handle, int16_t m, Scan* sc) {
  // Items behind a broken chain would be missed without a word: a file
  // whose chains do not account for every block is not counted at all.
  // Both walks read the whole file: all of it in memory at once (one
  // transfer), or at least the heads of its chains, read in one pass.
  if (!blk_hold_whole(handle)) blk_read_heads(handle);
  sc->chains = check_itm_chains(handle, kDamageLines);
  if (!sc->chains.sound()) return;
  const BlkHeader* hdr = blk_hdr(handle);
  char name[kItemNameMax];
  for (int32_t g = 0; g < hdr->modulo; ++g) {
    GroupWalk w;
    walk_group(&w, handle, g);
    int64_t group_items = 0, group_bytes = 0;
    int32_t length = 0;
    while (walk_item(&w, name, sizeof name, &length)) {
      ++group_items;
      // The report counts an item from the head the walk read: its name's
      // characters, its length field and its data (an empty name as no
      // bytes, where the stream holds one).
      const ItmRecord& record = w.record;
      int64_t item_bytes = record.name_chars + itmfmt::kLengthSize + record.length;
      group_bytes += item_bytes;
      walk_pass(&w);
      if (sc->map_count) {
        int32_t n = hash_itm(name, m);
        sc->map_count[n] += 1;
        sc->map_bytes[n] += item_bytes;
      }
    }
    // walk_item left the position on the end mark, in the block that holds it.
    if (blkfmt::blk_next(get_blk(handle, w.pos.block)) != 0) sc->useless = true;
    sc->items += group_items;
    sc->bytes += group_bytes;
    sc->blocks += group_bytes / kPayload + 1;
  }
}

// The complaint about a damaged file; the exit code.
int report_damage(const std::string& path, const ItmChainCheck& chains, bool resize) {
  std::fflush(stdout);
  std::fprintf(stderr, "\nERROR!!! - '%s' is damaged:\n", path.c_str());
  for (const ItmFinding& f : chains.findings) std::fprintf(stderr, "           %s\n", itm_finding_text(f).c_str());
  int64_t more = chains.total - static_cast<int64_t>(chains.findings.size());
  if (more > 0) std::fprintf(stderr, "           ... and %lld more\n", static_cast<long long>(more));
  if (resize) std::fprintf(stderr, "           Resizing Aborted!!!\n");
  return 1;
}

void print_map(int16_t m, Scan* sc) {
  std::printf("Items per Group Map based on Modulo %d:\n", m);
  std::printf(" Grp      Size   Blk/Byt Count\n");
  sc->blocks = 0;
  for (int n = 1; n <= m; ++n) {
    long size = static_cast<long>(sc->map_bytes[n - 1]) + 1;  // the end mark
    int count = sc->map_count[n - 1];
    std::printf("%4d %9ld %5ld/%-3ld %3d  ", n, size, size / kPayload, size % kPayload, count);
    for (int k = 0; k < count; ++k) std::putchar('>');
    std::putchar('\n');
    sc->blocks += (size - 1) / kPayload + 1;
  }
}

void print_totals(const Scan& sc) {
  long long average = sc.items > 0 ? sc.bytes / sc.items : 0;
  long long available = sc.blocks * kPayload;
  std::printf("%lld Bytes in %lld Items = %lld Bytes/Item Avg.\n", static_cast<long long>(sc.bytes),
              static_cast<long long>(sc.items), average);
  std::printf("%lld Bytes per Block and %lld Blocks = %lld Bytes for Data.\n",
              static_cast<long long>(kPayload), static_cast<long long>(sc.blocks), available);
  std::printf("%lld Bytes Used out of %lld Bytes Available = %lld%% Utilization.\n",
              static_cast<long long>(sc.bytes), available,
              available > 0 ? sc.bytes * 100 / available : 0);
}

}  // namespace

bool rebin_scratch_name(const std::string& path, std::string* scratch) {
  std::string base = path;
  for (size_t i = path.size(); i-- > 1;) {
    char c = path[i];
    if (c == '.') {
      base.resize(i);
      break;
    }
    if (c == '\\' || c == '/' || c == ':') break;
    if (c == '$') return false;
  }
  *scratch = base + kScratchExt;
  return true;
}

int16_t rebin_atoi16(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  uint16_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*s - '0'));
  if (negative) v = static_cast<uint16_t>(0u - v);
  return static_cast<int16_t>(v);
}

int16_t rebin_recommend(int64_t bytes, int64_t items) {
  int64_t average = items > 0 ? bytes / items : 0;
  int64_t modulo = average >= kAvgOneGroupEach ? items : bytes / (kFillTarget - average) + 1;
  if (modulo > kModuloMax) modulo = kModuloMax;
  if (modulo < 1) modulo = 1;
  modulo |= 1;
  if (modulo % 5 == 0) modulo += 2;
  return static_cast<int16_t>(modulo);
}

namespace {

// False, with the message (once), when standard output did not take
// everything written to it (a full disk, a closed pipe): a report that
// could not be written is no success.
bool report_written() {
  static bool said = false;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  if (!said) std::fprintf(stderr, "ERROR!!! - The report could not be written!\n");
  said = true;
  return false;
}

int run(int argc, char** argv) {
  set_blkpolicy(BlkPolicy::lean());
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Settings s;
  parse(argc, argv, &s);

  Scan sc;
  if (s.chosen && !s.resize) {
    sc.map_count.reset(new (std::nothrow) int32_t[s.m]());
    sc.map_bytes.reset(new (std::nothrow) int64_t[s.m]());
    if (!sc.map_count || !sc.map_bytes) {
      sc.map_count.reset();
      sc.map_bytes.reset();
    }
  }

  int handle = s.file != nullptr ? open_blk_ro(s.file) : -1;
  if (handle < 0) {
    BlkOpenError why = s.file != nullptr ? blk_open_error() : BlkOpenError::missing;
    if (why == BlkOpenError::locked)
      say_in_use(s.file);
    else if (why == BlkOpenError::not_regular)
      std::fprintf(stderr, "'%s' is not a regular file!\n", s.file);
    else if (why == BlkOpenError::journal)
      std::fprintf(stderr, "'%s': %s!\n", s.file, blk_open_reason(why));
    else
      std::fprintf(stderr, "Unable to open the Data File!\n");
    return 1;
  }
  const BlkHeader* hdr = blk_hdr(handle);
  ResizeJob job;
  job.source = hdr->path;
  job.target = job.source;
  job.list = s.list;
  // A file without a grouped header opens as a plain block file: no groups
  // to walk and nothing to divide by.
  if (hdr->modulo <= 0 || hdr->separation <= 0) {
    std::fprintf(stderr, "'%s' is not an Item File (Modulo 0)!\n", job.source.c_str());
    clos_blk(handle);
    return 1;
  }
  // A source reached through a symbolic link is resized where it really
  // lies: the scratch file goes beside the file itself, so that it can take
  // its place in one step, and the link stays a link.
  if (s.resize) {
    std::string real = plat::resolve_links(job.source.c_str());
    if (!real.empty()) job.target = real;
  }
  if (!rebin_scratch_name(job.source, &job.scratch) ||
      (job.target != job.source && !rebin_scratch_name(job.target, &job.scratch))) {
    std::fprintf(stderr, "File extension may not contain a '$' - Please rename first!\n");
    clos_blk(handle);
    return 1;
  }
  if (s.resize && scratch_exists(job.scratch)) {
    say_scratch_exists(job.scratch);
    clos_blk(handle);
    return 1;
  }
  std::printf("\nREBIN V2.4 : %s  Mod/Sep=%d/%d\n", job.source.c_str(), hdr->modulo, hdr->separation);
  std::fflush(stdout);  // a fatal error of the scan prints through the block store
  scan_file(handle, s.m, &sc);
  // A resize copies what the report counted: the file stays open, and
  // locked against writers, from the report to the copy's end.
  if (!s.resize || !sc.chains.sound()) clos_blk(handle);
  if (!sc.chains.sound()) return report_damage(job.source, sc.chains, s.resize);

  if (sc.map_count) {
    print_map(s.m, &sc);
    sc.map_count.reset();
    sc.map_bytes.reset();
  }
  if (sc.useless && !s.resize) std::printf("*** FILE CONTAINS USELESS BLOCKS *** PLEASE RESIZE ***\n");
  print_totals(sc);

  if (s.chosen) {
    job.modulo = s.m;
  } else {
    job.modulo = rebin_recommend(sc.bytes, sc.items);
    std::printf("%s Modulo: %d.\n", s.resize ? "New" : "Recommended", job.modulo);
  }
  if (!s.resize) return 0;
  job.items = sc.items;
  // Nothing is changed on the strength of a report nobody could read.
  if (!report_written()) {
    clos_blk(handle);
    return 1;
  }
  job.source_handle = handle;
  return rebin_resize(job);
}

}  // namespace

int rebin_run(int argc, char** argv) {
  int asked = plat::answer_standard_switch(argc, argv, "rebin", kUsage, 1);
  if (asked >= 0) return asked;
  int code = run(argc, argv);
  return report_written() ? code : 1;
}
