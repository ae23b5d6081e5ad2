#!/usr/bin/env bash
# The tools at real project sizes, side by side with RCS and git in one run:
# a 5,000-file project (check-ins of 3 edited files, an idle check-in, the
# first check-in, stowlog, stowexport | git fast-import, rebin -r against a
# durable dd copy), one file checked in 2,000 times (stowget of revision 0),
# a 100 MB text with one line edited (time and peak memory), stored sizes.
# Installs rcs, git and time with apt-get when they are missing.
# Usage: scripts/bench_scale.sh [BINDIR] [--quick] [--rows checkin,idle,...] [--dir D] ...
# (BINDIR defaults to build-bench/bin, a Release build; --help lists every option).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bindir="${1:-build-bench/bin}"
[ $# -gt 0 ] && shift
missing=()
command -v ci >/dev/null && command -v rlog >/dev/null || missing+=(rcs)
command -v git >/dev/null || missing+=(git)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]} with apt-get ..." >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}" >/dev/null
fi
exec python3 "$here/bench_scale.py" "$bindir" "$@"
