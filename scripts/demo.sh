#!/usr/bin/env bash
# Builds the tools and shows the main job of the text tools: compare two
# versions of a file, list the differences, rebuild the new version from the
# old one and the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
bin=$PWD/build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '%s\n' '#include <stdio.h>' '' 'int main(void)' '{' '    printf("hello\n");' \
  '    return 0;' '}' > old.c
printf '%s\n' '#include <stdio.h>' '' 'int main(int argc, char **argv)' '{' \
  '    printf("hello, %s\n", argc > 1 ? argv[1] : "world");' '    return 0;' '}' '/* end */' > new.c

echo "== varix -o=new.scr old.c new.c   (the edit script that turns old.c into new.c)"
"$bin/varix" -o=new.scr old.c new.c
cat new.scr
echo
echo "== peekvarix new.scr old.c new.lst   (the differences, for a person to read)"
"$bin/peekvarix" new.scr old.c new.lst
cat new.lst
echo
echo "== melda new.scr old.c rebuilt.c   (rebuild new.c from old.c and the script)"
"$bin/melda" new.scr old.c rebuilt.c
if cmp -s new.c rebuilt.c; then echo "rebuilt.c is byte for byte new.c"; else echo "MISMATCH"; exit 1; fi
