#!/usr/bin/env bash
# Benchmark of a large Item File: builds a file of COUNT items (100,000 by
# default; key-like names, 20 to 4,000 bytes of data) with the Modulo that
# rebin recommends (built once with Modulo 1009, asked, built again), then
# prints lookups and rewrites per second, the blocks read from disk per
# lookup with a cold cache, and the median time of `rebin -r` on the file
# against `cp` of it.  Usage: scripts/bench_items.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-100000}
runs=${RUNS:-5}
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOOLS_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target rebin bench_items >/dev/null
rebin=$build/bin/rebin
bench=$build/bench/bench_items
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/bench.dat

"$bench" build "$file" 1009 "$count" >/dev/null
modulo=$("$rebin" "$file" | sed -n 's/^Recommended Modulo: \([0-9]*\)\.$/\1/p')
echo "items: $count"
echo "recommended_modulo: $modulo"
"$bench" build "$file" "$modulo" "$count"
echo "file_bytes: $(stat -c %s "$file")"
"$rebin" "$file" | tail -n 4 | sed 's/^/report: /'

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: >"$work/rebin.t"
: >"$work/cp.t"
for _ in $(seq "$runs"); do
  cp "$file" "$work/r.dat"
  t0=$(now); "$rebin" -r "$work/r.dat" >/dev/null; t1=$(now)
  echo $(( (t1 - t0) / 1000000 )) >>"$work/rebin.t"
  t0=$(now); cp "$file" "$work/c.dat"; t1=$(now)
  echo $(( (t1 - t0) / 1000000 )) >>"$work/cp.t"
  rm -f "$work/r.dat" "$work/c.dat"
done
rebin_ms=$(median <"$work/rebin.t")
cp_ms=$(median <"$work/cp.t")
echo "rebin_r_ms_median: $rebin_ms"
echo "cp_ms_median: $cp_ms"
awk -v r="$rebin_ms" -v c="$cp_ms" 'BEGIN { if (c < 1) c = 1; printf "rebin_r_over_cp: %.1f\n", r / c }'

"$bench" measure "$file" "$count" 20000

# A well-sized file: no more items than the largest Modulo (32767) can give
# a group each, so every group's items fit its first block or two.  (With
# 100,000 items of 2 KB on average no Modulo a header can hold keeps groups
# that small: the lookup above walks past the items in front of it.)
echo "well_sized_items: 30000 (names item000000 ...)"
BENCH_NAMES=serial "$bench" build "$file" 1009 30000 >/dev/null
modulo=$("$rebin" "$file" | sed -n 's/^Recommended Modulo: \([0-9]*\)\.$/\1/p')
echo "well_sized_modulo: $modulo"
BENCH_NAMES=serial "$bench" build "$file" "$modulo" 30000 >/dev/null
BENCH_NAMES=serial "$bench" measure "$file" 30000 20000 | sed 's/^/well_sized_/'
