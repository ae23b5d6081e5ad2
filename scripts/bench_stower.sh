#!/usr/bin/env bash
# Times stower -i against RCS's ci -l over 100 rounds of small edits to a
# tree of 50 source files; prints the sizes of their histories, the rebuild
# of the oldest revision (melda down the chain against co -r1.1) and what
# rebin -r with its recommended Modulo changes.  Installs rcs with apt-get
# when ci is missing.
# Usage: scripts/bench_stower.sh [BINDIR] [--rounds R] [--files N] [--baseline BINDIR2]
# (BINDIR defaults to build-bench/bin; build the programs and bench_project first).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bindir="${1:-build-bench/bin}"
[ $# -gt 0 ] && shift
exec python3 "$here/bench_stower.py" "$bindir" "$@"
