#!/usr/bin/env bash
# Times stower -i against RCS's ci -l over 100 rounds of small edits to a
# tree of 50 source files; prints the sizes of their histories, the rebuild
# of the oldest revision (melda down the chain against co -r1.1) and what
# rebin -r with its recommended Modulo changes.  Installs rcs with apt-get
# when ci is missing.
# With --file-kb K the files hold about K KB each; with --history GITREPO
# [--paths PATTERN ...] [--commits N] a git repository's history is replayed
# instead (see bench_stower.py).
# Usage: scripts/bench_stower.sh [BINDIR] [--rounds R] [--files N] [--file-kb K] [--baseline BINDIR2]
# (BINDIR defaults to build-bench/bin; build the programs and bench_project first).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bindir="${1:-build-bench/bin}"
[ $# -gt 0 ] && shift
exec python3 "$here/bench_stower.py" "$bindir" "$@"
