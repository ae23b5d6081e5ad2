#!/usr/bin/env python3
"""Times the comparison tool and the merge applier on two large text files.

Makes two files of about 200,000 lines, the second with 1% of the lines
changed at scattered places, and measures side by side in one run:
  varix -o=S a b      against  diff a b > D
  melda S a c         against  patch applying D to a copy of a
  wc -l a b           the floor: one pass over both files
The commands run in rounds, several times each; the median wall time, the peak memory
(maximum resident set, KB, from /usr/bin/time or else wait4) and the
ratios are printed.

usage: bench_text.py BINDIR [--lines N] [--runs R] [--seed S] [--dir D]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORDS = ("value count index buffer line block chain item group file name size "
         "offset length stamp first last next prev head tail read write open "
         "close find seek flag result status error check table entry").split()


def make_line(rng):
    kind = rng.randrange(6)
    w = [rng.choice(WORDS) for _ in range(4)]
    n = rng.randrange(100000)
    if kind == 0:
        return ""
    if kind == 1:
        return "}"
    if kind == 2:
        return "    %s_%s = %s(%s, %d);" % (w[0], w[1], w[2], w[3], n)
    if kind == 3:
        return "  if (%s->%s > %d) return %s;" % (w[0], w[1], n, w[2])
    if kind == 4:
        return "// %s the %s of the %s %s (%d)" % (w[0], w[1], w[2], w[3], n)
    return "int %s_%s(int %s, long %s) {" % (w[0], w[1], w[2], w[3])


def make_files(dirname, lines, seed):
    rng = random.Random(seed)
    a = [make_line(rng) for _ in range(lines)]
    b = list(a)
    # 1% of the lines: changed, removed or joined by a new one, spread over
    # the whole file, working from the end so earlier positions stay valid.
    spots = sorted(rng.sample(range(lines), lines // 100), reverse=True)
    for at in spots:
        what = rng.randrange(3)
        if what == 0:
            b[at] = make_line(rng) + " /* changed */"
        elif what == 1:
            del b[at]
        else:
            b.insert(at, make_line(rng) + " /* new */")
    pa, pb = os.path.join(dirname, "a"), os.path.join(dirname, "b")
    with open(pa, "w") as f:
        f.write("\n".join(a) + "\n")
    with open(pb, "w") as f:
        f.write("\n".join(b) + "\n")
    return pa, pb


TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_once(argv, stdout_path, prepare=None):
    """Wall seconds and peak KB of one run of argv."""
    if prepare:
        prepare()
    memfile = stdout_path + ".mem"
    cmd = [TIME, "-f", "%M", "-o", memfile] + argv if TIME else argv
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
    p.returncode = status
    if TIME:
        with open(memfile) as f:
            kb = int(f.read().split()[-1])
        os.remove(memfile)
    else:  # includes what the spawning process held: an upper bound
        kb = usage.ru_maxrss
    return wall, kb, status


class Command:
    """One command of the comparison, with its runs gathered."""

    def __init__(self, name, argv, out, prepare=None, ok_status=(0,)):
        self.name, self.argv, self.out = name, argv, out
        self.prepare, self.ok_status = prepare, ok_status
        self.walls, self.kbs = [], []

    def run(self):
        wall, kb, status = run_once(self.argv, self.out, self.prepare)
        code = os.waitstatus_to_exitcode(status)
        if code not in self.ok_status:
            sys.exit("%s failed with status %d" % (self.name, code))
        self.walls.append(wall)
        self.kbs.append(kb)

    def result(self):
        return statistics.median(self.walls), max(self.kbs)


def measure(commands, runs):
    """Runs the commands in rounds, one run of each per round, so that a
    change of load on the machine falls on all of them alike."""
    for c in commands:  # warm the page cache and the programs
        c.run()
        c.walls.clear()
        c.kbs.clear()
    for _ in range(runs):
        for c in commands:
            c.run()
    return {c.name: c.result() for c in commands}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bindir", nargs="?", default="build/bin")
    ap.add_argument("--lines", type=int, default=200000)
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--dir", default=None)
    args = ap.parse_args()
    bindir = os.path.abspath(args.bindir)
    for tool in ("varix", "melda"):
        if not os.access(os.path.join(bindir, tool), os.X_OK):
            sys.exit("no %s in %s" % (tool, bindir))
    for tool in ("diff", "patch", "wc"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)

    work = args.dir or tempfile.mkdtemp(prefix="bench_text_")
    os.makedirs(work, exist_ok=True)
    a, b = make_files(work, args.lines, args.seed)
    j = lambda n: os.path.join(work, n)
    copy = j("a.copy")

    res = measure([
        Command("wc", ["wc", "-l", a, b], j("wc.out")),
        Command("varix", [os.path.join(bindir, "varix"), "-o=" + j("s"), a, b], j("varix.out")),
        Command("diff", ["diff", a, b], j("d"), ok_status=(1,)),
        Command("melda", [os.path.join(bindir, "melda"), j("s"), a, j("c")], j("melda.out")),
        Command("patch", ["patch", "-s", copy, j("d")], j("patch.out"),
                prepare=lambda: shutil.copyfile(a, copy)),
    ], args.runs)

    with open(b, "rb") as f:
        target = f.read()
    with open(j("c"), "rb") as f:
        rebuilt_ok = f.read() == target
    with open(copy, "rb") as f:
        patched_ok = f.read() == target

    nlines = sum(1 for _ in open(a, "rb")), sum(1 for _ in open(b, "rb"))
    print("files: %d and %d lines, %d and %d bytes; script %d bytes, diff %d bytes; "
          "%d runs each, median wall time" % (nlines[0], nlines[1], os.path.getsize(a),
                                             os.path.getsize(b), os.path.getsize(j("s")),
                                             os.path.getsize(j("d")), args.runs))
    print("memory: %s" % ("peak resident set from /usr/bin/time" if TIME
                          else "ru_maxrss from wait4 (includes the spawning process)"))
    print("%-8s %10s %10s" % ("command", "ms", "peak KB"))
    for k in ("wc", "varix", "diff", "melda", "patch"):
        print("%-8s %10.1f %10d" % (k, res[k][0] * 1000, res[k][1]))
    r = lambda x, y: res[x][0] / res[y][0]
    m = lambda x, y: res[x][1] / res[y][1]
    print("varix/diff  time %.2f  memory %.2f   (targets: <= 1.00, <= 0.25)" % (r("varix", "diff"), m("varix", "diff")))
    print("melda/patch time %.2f  memory %.2f   (target: time <= 1.00)" % (r("melda", "patch"), m("melda", "patch")))
    print("varix/wc    time %.2f   melda/wc time %.2f   (targets: <= 5)" % (r("varix", "wc"), r("melda", "wc")))
    print("melda rebuilt b: %s; patch rebuilt b: %s" % ("yes" if rebuilt_ok else "NO",
                                                       "yes" if patched_ok else "NO"))
    if not args.dir:
        shutil.rmtree(work)
    return 0 if rebuilt_ok else 1


if __name__ == "__main__":
    sys.exit(main())
