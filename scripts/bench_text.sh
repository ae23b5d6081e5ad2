#!/usr/bin/env bash
# Times varix against diff and melda against patch on two text files of
# about 200,000 lines that differ in 1% of their lines, with wc -l as the
# floor.  Usage: scripts/bench_text.sh [BINDIR] [--lines N] [--runs R]
# (BINDIR defaults to build/bin; build the programs first).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bindir="${1:-build/bin}"
[ $# -gt 0 ] && shift
exec python3 "$here/bench_text.py" "$bindir" "$@"
