#!/usr/bin/env bash
# Builds the programs (not the tests: scripts/test.sh builds those) and
# shows the main job: a project kept with the check-in tool (a version,
# edited revisions with comments, a set, a difference listing, an undo), its
# history, an older revision rebuilt with melda from the newest text and the
# stored scripts, and rebin's report on the Project File.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
echo "== building the programs into build/bin"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# stower_item reads one item of the Project File: the demonstration shows
# the stored scripts with it.
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target \
  varix melda peekvarix rebin stower stowlog stowget stowcheck stowexport stowdiff stower_item
bin=$PWD/build/bin
item=$PWD/build/tests/stower_item   # reads one item of the Project File (a test helper)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
step() { echo; echo "== $*"; }
# Each edit gets a later modification time, as edits made by hand would.
stamp=1700000000
edit() { printf '%s\n' "${@:2}" > "$1"; stamp=$((stamp + 60)); touch -d "@$stamp" "$1"; }

edit hello.c '#include <stdio.h>' '' 'int main(void)' '{' '	printf("hello\n");' '	return 0;' '}'
edit util.h '#define VERSION 1'

step "stower -v1.0 PROJ '*.c' '*.h'   (a new project, version 1.0, two members)"
"$bin/stower" -v1.0 PROJ '*.c' '*.h'

edit hello.c '#include <stdio.h>' '' 'int main(int argc, char **argv)' '{' \
  '	printf("hello, %s\n", argc > 1 ? argv[1] : "world");' '	return 0;' '}'
step "stower -c PROJ   (hello.c was edited: revision 1, with a comment)"
printf 'Greet by name.\n' | "$bin/stower" -c PROJ

edit hello.c '#include <stdio.h>' '#include "util.h"' '' 'int main(int argc, char **argv)' '{' \
  '	printf("hello, %s (v%d)\n", argc > 1 ? argv[1] : "world", VERSION);' '	return 0;' '}'
edit util.h '#define VERSION 2'
step "stower -c PROJ   (both edited: a revision of each, one comment for both)"
printf 'Show the version.\nBump it to 2.\n' | "$bin/stower" -c PROJ

step "stower -s PROJ   (a set: the current revision of every member)"
printf 'Release 2\n' | "$bin/stower" -s PROJ

edit util.h '#define VERSION 3'
step "stower -d PROJ   (what changed on disk since the last check-in)"
"$bin/stower" -d PROJ
cat util.__D

step "stower -i PROJ, then printf y | stower -u PROJ   (check in, and take it back)"
"$bin/stower" -i PROJ
printf y | "$bin/stower" -u PROJ

step "stowlog PROJ   (the history: versions, members, revisions, comments, sets)"
"$bin/stowlog" PROJ

step "stowget PROJ hello.c 1.0.0   (any revision back, byte for byte)"
"$bin/stowget" PROJ hello.c 1.0.0

step "rebuilding revision 1.0.0 of hello.c with melda, down the chain of scripts"
"$item" PROJ 'hello.c*1.0.2' | tail -c +7 > rev2.c     # the newest text, whole
"$item" PROJ 'hello.c*1.0.1' | tail -c +7 > to1.scr    # script: revision 2 -> 1
"$item" PROJ 'hello.c*1.0.0' | tail -c +7 > to0.scr    # script: revision 1 -> 0
echo "-- script that turns revision 2 back into revision 1:"
cat to1.scr
"$bin/melda" to1.scr rev2.c rev1.c
"$bin/melda" to0.scr rev1.c rev0.c
echo "-- revision 0:"
cat rev0.c
printf '%s\n' '#include <stdio.h>' '' 'int main(void)' '{' '	printf("hello\n");' '	return 0;' '}' > first.c
if cmp -s first.c rev0.c; then echo "rev0.c is byte for byte the first hello.c (tabs included)"; else echo "MISMATCH"; exit 1; fi

step "rebin PROJ   (the Project File is an Item File: how its items spread over its groups)"
"$bin/rebin" PROJ
