// bench_items.cpp - a large Item File, for timing lookups, rewrites and rebin.
//
//   bench_items build FILE MODULO [COUNT]   create FILE with COUNT items (100000)
//   bench_items measure FILE [COUNT [N]]    lookups and rewrites on FILE
//
// Items have key-like names ("src/mod%05d.c*1.%d.%d", as the check-in tool
// keys its revisions; with BENCH_NAMES=serial "item%06d" instead) and 20 to
// 4000 bytes of data, from a fixed seed, so `measure` knows every name that
// `build` stored.  Lookups are timed with
// the file open (the check-in tool's cache of 50 blocks) and counted cold:
// the file reopened before each lookup, so every block a lookup needs comes
// from disk.  The figures are printed one per line as "name: value".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "blockstore/blockstore.h"
#include "blockstore/testing/blk_testing.h"
#include "itemfile/itemfile.h"

namespace {

constexpr int kDefaultCount = 100000;
constexpr int kMinData = 20;     // the smallest item
constexpr int kMaxData = 4000;   // the largest item: eight payloads
constexpr int kWorkingCache = 50;  // the check-in tool's cache limit
constexpr unsigned kSeed = 4711;

std::string item_name(int i) {
  static const bool serial = [] {
    const char* v = std::getenv("BENCH_NAMES");
    return v && std::string(v) == "serial";
  }();
  char buf[64];
  if (serial)
    std::snprintf(buf, sizeof buf, "item%06d", i);
  else
    std::snprintf(buf, sizeof buf, "src/mod%05d.c*1.%d.%d", i / 7, i % 7, i % 3);
  return buf;
}

int data_size(int i) {
  std::mt19937 rng(kSeed + static_cast<unsigned>(i));
  return kMinData + static_cast<int>(rng() % (kMaxData - kMinData + 1));
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int build(const char* path, int modulo, int count) {
  BlkHeader tmpl;
  tmpl.kind = blkfmt::kKindGrouped;
  tmpl.modulo = static_cast<int16_t>(modulo);
  tmpl.separation = 1;
  if (crea_blk(path, &tmpl) != 1) {
    std::fprintf(stderr, "cannot create %s\n", path);
    return 1;
  }
  set_blklimit(8192);  // building is not what is measured
  int h = open_blk_rw(path);
  if (h < 0) return 1;
  std::vector<char> data(kMaxData);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    int n = data_size(i);
    for (int k = 0; k < n; ++k) data[static_cast<size_t>(k)] = static_cast<char>('a' + (i + k) % 26);
    ITEMPOS pos;
    open_itm(h, &pos, item_name(i).c_str());
    writ_itm(&pos, data.data(), n);
    clos_itm(&pos);
  }
  clos_blk(h);
  std::printf("build_seconds: %.2f\n", seconds_since(t0));
  return 0;
}

int measure(const char* path, int count, int lookups) {
  std::mt19937 rng(kSeed);
  std::vector<char> buf(kMaxData);
  set_blklimit(kWorkingCache);

  // Cold: every lookup starts from an empty cache.
  int64_t cold_reads = 0, worst = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < lookups; ++k) {
    int i = static_cast<int>(rng() % static_cast<unsigned>(count));
    int h = open_blk_ro(path);
    if (h < 0) return 1;
    int64_t before = blk_disk_reads();
    ITEMPOS pos;
    if (find_itm(h, &pos, item_name(i).c_str()) != 1) {
      std::fprintf(stderr, "item %d missing\n", i);
      return 1;
    }
    int64_t reads = blk_disk_reads() - before;
    cold_reads += reads;
    if (reads > worst) worst = reads;
    clos_blk(h);
  }
  double cold_secs = seconds_since(t0);
  std::printf("cold_blocks_per_lookup: %.2f\n", static_cast<double>(cold_reads) / lookups);
  std::printf("cold_blocks_per_lookup_max: %lld\n", static_cast<long long>(worst));
  std::printf("cold_lookups_per_second: %.0f\n", lookups / cold_secs);

  // Warm: the file stays open; each lookup finds the item and reads its data.
  int h = open_blk_rw(path);
  if (h < 0) return 1;
  t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < lookups; ++k) {
    int i = static_cast<int>(rng() % static_cast<unsigned>(count));
    ITEMPOS pos;
    if (find_itm(h, &pos, item_name(i).c_str()) != 1) return 1;
    read_itm(&pos, buf.data(), pos.length);
  }
  std::printf("lookups_per_second: %.0f\n", lookups / seconds_since(t0));

  // Rewrites: an existing item replaced by new data of a new size.
  t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < lookups; ++k) {
    int i = static_cast<int>(rng() % static_cast<unsigned>(count));
    int n = kMinData + static_cast<int>(rng() % (kMaxData - kMinData + 1));
    ITEMPOS pos;
    open_itm(h, &pos, item_name(i).c_str());
    writ_itm(&pos, buf.data(), n);
    clos_itm(&pos);
  }
  clos_blk(h);
  std::printf("rewrites_per_second: %.0f\n", lookups / seconds_since(t0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  set_blkpolicy(BlkPolicy::roomy());
  if (argc >= 4 && std::string(argv[1]) == "build")
    return build(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : kDefaultCount);
  if (argc >= 3 && std::string(argv[1]) == "measure")
    return measure(argv[2], argc > 3 ? std::atoi(argv[3]) : kDefaultCount,
                   argc > 4 ? std::atoi(argv[4]) : 20000);
  std::fprintf(stderr,
               "usage: bench_items build FILE MODULO [COUNT]\n"
               "       bench_items measure FILE [COUNT [LOOKUPS]]\n");
  return 2;
}
