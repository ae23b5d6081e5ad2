#!/usr/bin/env python3
"""The tools at the sizes of real projects, side by side with RCS and git.

Every row is measured in one run, the contenders alternated run by run (the
order reversed every other run), and the median wall time is shown with the
peak resident memory of the largest run and the ratios to the peers:

  checkin   a project of 5,000 files (seeded C-like texts, 20 to 300 lines),
            3 files edited a round: stower -i PROJ (no names, every member is
            looked at) against ci -l of the 3 files and git add -A && git commit
  idle      the same project, nothing changed: stower -i against git add -A &&
            git commit (which finds nothing to commit) and git status
  first     the first check-in of the 5,000 files: stower -v1.0 PROJ '*.c'
            against ci of every file and git add -A && git commit (one run)
  log       stowlog PROJ against rlog of every RCS file and git log --stat
  export    stowexport PROJ | git fast-import into a fresh repository, against
            git fast-export --all | git fast-import of the history that made
  rebin     rebin -r of a copy of the Project File (the recommended Modulo)
            against dd bs=1M conv=fsync of the same file
  deep      one file of 400 lines checked in 2,000 times: stowget of revision 0
            against co -r1.1 and git show FIRST:FILE (every output checked
            against the original text); the check-ins' own median beside it
  big       a 100 MB text, one line edited a round: stower -i against ci -l and
            git add -A && git commit, time and peak memory
  size      the stored sizes: Project File, RCS files, the .git folder

Each edited file gets the modification time base + round (whole seconds) in
every tree, so stower's stamps always see the change.  Peak memory is from
/usr/bin/time (%M: the largest resident set of the program or any of its
children); a pipeline shows each side's.  git runs with gc.auto=0, so that no
background packing falls into another contender's time.

usage: bench_scale.py BINDIR [--quick] [--rows checkin,idle,...] [--files N]
                      [--rounds R] [--depth D] [--big-mb M] [--runs K]
                      [--seed S] [--dir D]
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the checkout from the import below
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_stower import edit_text, make_line, make_text, write_file  # noqa: E402

ROWS = ("checkin", "idle", "first", "log", "export", "rebin", "deep", "big", "size")
PROJECT_ROWS = ("checkin", "idle", "first", "log", "export", "rebin", "size")
TIME = "/usr/bin/time"
GIT_ENV = dict(os.environ, GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@localhost",
               GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@localhost",
               GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull, LC_ALL="C")
GIT = ["git", "-c", "gc.auto=0", "-c", "init.defaultBranch=main"]
sizes = []  # (what, (Project File, RCS files, .git) bytes) of each data set, for the last table


def note(text):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), text), file=sys.stderr, flush=True)


# ---- running one command --------------------------------------------------

class Run:
    """Wall seconds, processor seconds (user + system, children included) and
    peak KB of one or more commands run one after the other."""

    def __init__(self, wall=0.0, kb=0, cpu=0.0, out=b"", err="", other_kb=0):
        self.wall, self.kb, self.cpu, self.out, self.err = wall, kb, cpu, out, err
        self.other_kb = other_kb  # a pipeline's right-hand side

    def __add__(self, other):
        return Run(self.wall + other.wall, max(self.kb, other.kb), self.cpu + other.cpu,
                   self.out + other.out, self.err + other.err)


def run(argv, cwd, ok=(0,), stdin=None, keep_out=False, env=None):
    """Runs argv without a shell under /usr/bin/time; stops the benchmark on a status not in ok."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(prefix="mem.") as mem:
        cpu = child_cpu()
        start = time.perf_counter()
        p = subprocess.run([TIME, "-f", "%M", "-o", mem.name] + argv, cwd=cwd, env=env,
                           stdin=stdin if stdin is not None else subprocess.DEVNULL,
                           stdout=out if keep_out else subprocess.DEVNULL, stderr=err)
        wall = time.perf_counter() - start
        err.seek(0)
        text = err.read().decode(errors="replace")
        if p.returncode not in ok:
            sys.exit("bench_scale: %s (in %s) failed with status %d:\n%s"
                     % (" ".join(argv[:6]), cwd, p.returncode, text[-3000:]))
        out.seek(0)
        return Run(wall, read_kb(mem.name), child_cpu() - cpu, out.read() if keep_out else b"",
                   text)


def read_kb(path):
    """Peak KB from /usr/bin/time's last line."""
    with open(path) as f:
        words = f.read().split()
    return int(words[-1]) if words else 0


def child_cpu():
    """User + system seconds of every child reaped so far (and of theirs)."""
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def pipe(left, left_cwd, right, right_cwd, env=None):
    """left | right, both under /usr/bin/time: a Run of the pipeline (processor
    seconds of both sides), with the left side's peak KB and the right side's beside it."""
    with tempfile.NamedTemporaryFile(prefix="mem.") as lm, \
            tempfile.NamedTemporaryFile(prefix="mem.") as rm, tempfile.TemporaryFile() as err:
        cpu = child_cpu()
        start = time.perf_counter()
        a = subprocess.Popen([TIME, "-f", "%M", "-o", lm.name] + left, cwd=left_cwd, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        b = subprocess.Popen([TIME, "-f", "%M", "-o", rm.name] + right, cwd=right_cwd, env=env,
                             stdin=a.stdout, stdout=subprocess.DEVNULL, stderr=err)
        a.stdout.close()
        b.wait()
        a.wait()
        wall = time.perf_counter() - start
        if a.returncode or b.returncode:
            err.seek(0)
            sys.exit("bench_scale: %s | %s failed (%d, %d):\n%s"
                     % (left[0], right[0], a.returncode, b.returncode,
                        err.read().decode(errors="replace")[-3000:]))
        return Run(wall, read_kb(lm.name), child_cpu() - cpu, other_kb=read_kb(rm.name))


def alternate(contenders, runs, before=None):
    """Runs every contender `runs` times, in turn, the order reversed every other
    run; before(i) prepares run i (untimed).  {name: [Run]}."""
    got = {name: [] for name, _ in contenders}
    for i in range(runs):
        if before:
            before(i)
        order = contenders if i % 2 == 0 else list(reversed(contenders))
        for name, fn in order:
            got[name].append(fn(i))
    return got


def med(runs):
    return statistics.median(r.wall for r in runs)


def med_cpu(runs):
    return statistics.median(r.cpu for r in runs)


def peak(runs):
    return max(r.kb for r in runs)


# ---- the contenders' trees ------------------------------------------------

class Trees:
    """One folder per contender, holding the same files: stower (with PROJ), rcs, git."""

    def __init__(self, root, bindir):
        self.bindir = bindir
        self.st = os.path.join(root, "stower")
        self.rcs = os.path.join(root, "rcs")
        self.git = os.path.join(root, "git")
        for d in (self.st, self.rcs, self.git):
            os.makedirs(d)
        run(GIT + ["init", "-q"], self.git, env=GIT_ENV)
        self.proj = os.path.join(self.st, "PROJ")

    def write(self, name, data, stamp):
        for d in (self.st, self.rcs, self.git):
            path = os.path.join(d, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (stamp, stamp))

    def prog(self, name):
        return os.path.join(self.bindir, name)

    def stower(self, *args, ok=(0,)):
        return run([self.prog("stower")] + list(args), self.st, ok=ok)

    def git_commit(self, message, ok=(0,)):
        return (run(GIT + ["add", "-A"], self.git, env=GIT_ENV) +
                run(GIT + ["commit", "-q", "-m", message], self.git, ok=ok, env=GIT_ENV))

    def sizes(self):
        rcs = sum(os.path.getsize(os.path.join(self.rcs, f))
                  for f in os.listdir(self.rcs) if f.endswith(",v"))
        git = 0
        for base, _, files in os.walk(os.path.join(self.git, ".git")):
            git += sum(os.path.getsize(os.path.join(base, f)) for f in files)
        return os.path.getsize(self.proj), rcs, git


def text_bytes(lines):
    return ("\n".join(lines) + "\n").encode()


def check_added(r, count, what):
    got = r.err.count("added at")
    if got != count or "Skipping" in r.err:
        sys.exit("bench_scale: %s stored %d of %d files:\n%s" % (what, got, count, r.err[-3000:]))
    return r


# ---- the 5,000-file project -------------------------------------------------

def project(a, work, bindir, rng, base, out):
    t = Trees(os.path.join(work, "project"), bindir)
    files = {}
    for i in range(a.files):
        files["f%04d.c" % i] = make_text(rng, rng.randrange(20, 300))
    names = sorted(files)
    note("project: writing %d files" % len(names))
    for name in names:
        t.write(name, text_bytes(files[name]), base)
    total = sum(len(text_bytes(v)) for v in files.values())
    out.append(("", "%d files, %.1f MB; %d rounds of %d edited files" %
                (a.files, total / 1e6, a.rounds, a.edited)))

    note("project: first check-in")
    first = alternate([
        ("stower", lambda i: check_added(t.stower("-v1.0", "PROJ", "*.c"), len(names), "-v1.0")),
        ("rcs", lambda i: run(["ci", "-l", "-q", "-t-bench", "-mround 0"] + names, t.rcs)),
        ("git", lambda i: t.git_commit("round 0")),
    ], 1)
    if "first" in a.rows:
        out.append(row("first check-in of %d files: `stower -v1.0 PROJ '*.c'`, `ci` of them, "
                       "`git add -A && git commit`" % len(names), first, mem=True))

    note("project: %d rounds" % a.rounds)

    def edit(i):
        for name in rng.sample(names, a.edited):
            edit_text(rng, files[name])
            t.write(name, text_bytes(files[name]), base + 1 + i)
            edit.names.append(name)

    def st_round(i):
        return check_added(t.stower("-i", "PROJ"), a.edited, "-i round %d" % (i + 1))

    def rcs_round(i):
        return run(["ci", "-l", "-q", "-mround %d" % (i + 1)] + edit.names, t.rcs)

    def prepare(i):
        edit.names = []
        edit(i)

    rounds = alternate([("stower", st_round), ("rcs", rcs_round),
                        ("git", lambda i: t.git_commit("round %d" % (i + 1)))],
                       a.rounds, before=prepare)
    if "checkin" in a.rows:
        out.append(row("`stower -i` (no names), %d files, %d edited: `ci -l` of the %d, "
                       "`git add -A && git commit`" % (len(names), a.edited, a.edited), rounds))

    if "idle" in a.rows:
        note("project: idle check-ins")
        idle = alternate([
            ("stower", lambda i: check_added(t.stower("-i", "PROJ"), 0, "idle -i")),
            ("git", lambda i: t.git_commit("idle", ok=(1,))),
            ("status", lambda i: run(GIT + ["status", "--porcelain"], t.git, env=GIT_ENV)),
        ], a.runs)
        out.append(row("`stower -i`, nothing changed, %d files: –, `git add -A && git commit`"
                       % len(names), {"stower": idle["stower"], "git": idle["git"]}))
        out.append(row("the same against `git status`",
                       {"stower": idle["stower"], "git": idle["status"]}))

    if "log" in a.rows:
        note("project: logs")
        rcs_files = sorted(f for f in os.listdir(t.rcs) if f.endswith(",v"))
        logs = alternate([
            ("stower", lambda i: run([t.prog("stowlog"), "PROJ"], t.st)),
            ("rcs", lambda i: run(["rlog"] + rcs_files, t.rcs)),
            ("git", lambda i: run(GIT + ["log", "--stat"], t.git, env=GIT_ENV)),
        ], a.runs)
        out.append(row("`stowlog`, %d files: `rlog` of every file, `git log --stat`"
                       % len(names), logs))

    if "export" in a.rows:
        note("project: export")
        exp = os.path.join(work, "export")
        os.makedirs(exp)
        stream = os.path.join(exp, "stream")
        with open(stream, "wb") as f:
            subprocess.run([t.prog("stowexport"), t.proj], stdout=f, check=True)
        stream_mb = os.path.getsize(stream) / 1e6
        os.remove(stream)
        source = os.path.join(exp, "source")
        run(GIT + ["init", "-q", source], exp, env=GIT_ENV)
        pipe([t.prog("stowexport"), t.proj], t.st, GIT + ["fast-import", "--quiet"], source,
             env=GIT_ENV)
        commits = int(run(GIT + ["rev-list", "--all", "--count"], source, keep_out=True,
                          env=GIT_ENV).out)

        def fresh(i):
            d = os.path.join(exp, "run%d" % i)
            run(GIT + ["init", "-q", d], exp, env=GIT_ENV)
            return d

        def ours(i):
            d = fresh(i)
            r = pipe([t.prog("stowexport"), t.proj], t.st, GIT + ["fast-import", "--quiet"], d,
                     env=GIT_ENV)
            shutil.rmtree(d)
            return r

        def theirs(i):
            d = fresh(i + 100)
            r = pipe(GIT + ["fast-export", "--all"], source, GIT + ["fast-import", "--quiet"], d,
                     env=GIT_ENV)
            shutil.rmtree(d)
            return r

        ex = alternate([("stower", ours), ("git", theirs)], a.big_runs)
        out.append(row("`stowexport \\| git fast-import`, %d-file history (%.1f MB stream, %d "
                       "commits): `git fast-export --all \\| git fast-import` of the same history "
                       "(memory: the exporter's; the importer's %.0f MB, %.0f MB)"
                       % (len(names), stream_mb, commits,
                          max(r.other_kb for r in ex["stower"]) / 1024,
                          max(r.other_kb for r in ex["git"]) / 1024), ex, mem=True))

    if "rebin" in a.rows:
        note("project: rebin -r")
        rb = os.path.join(work, "rebin")
        os.makedirs(rb)
        copy = os.path.join(rb, "PROJ")
        dd_out = os.path.join(rb, "dd.out")

        def prepare_copy(i):
            shutil.copyfile(t.proj, copy)
            if os.path.exists(dd_out):
                os.remove(dd_out)

        resize = alternate([
            ("stower", lambda i: run([t.prog("rebin"), "-r", copy], rb)),
            ("dd", lambda i: run(["dd", "if=" + t.proj, "of=" + dd_out, "bs=1M",
                                  "conv=fsync", "status=none"], rb)),
        ], a.big_runs, before=prepare_copy)
        out.append(row("`rebin -r` of the Project File (%.1f MB, to %.1f MB): `dd bs=1M "
                       "conv=fsync` of the same file" % (os.path.getsize(t.proj) / 1e6,
                                                         os.path.getsize(copy) / 1e6),
                       {"stower": resize["stower"], "git": resize["dd"]}, mem=True))

    if "size" in a.rows:
        sizes.append(("%d-file project" % len(names), t.sizes()))


# ---- one file checked in many times ---------------------------------------

def deep(a, work, bindir, rng, base, out):
    t = Trees(os.path.join(work, "deep"), bindir)
    name = "deep.c"
    original = make_text(rng, 400)
    lines = list(original)
    want = text_bytes(original)
    t.write(name, want, base)
    t.stower("-v1.0", "PROJ", name)
    run(["ci", "-l", "-q", "-t-bench", "-mround 0", name], t.rcs)
    t.git_commit("round 0")
    first = run(GIT + ["rev-parse", "HEAD"], t.git, keep_out=True, env=GIT_ENV).out.decode().strip()

    note("deep: %d check-ins of %s" % (a.depth, name))

    def prepare(i):
        edit_text(rng, lines)
        t.write(name, text_bytes(lines), base + 1 + i)
        if (i + 1) % 500 == 0:
            note("deep: %d" % (i + 1))

    ins = alternate([
        ("stower", lambda i: check_added(t.stower("-i", "PROJ"), 1, "deep round %d" % (i + 1))),
        ("rcs", lambda i: run(["ci", "-l", "-q", "-mround %d" % (i + 1), name], t.rcs)),
        ("git", lambda i: t.git_commit("round %d" % (i + 1))),
    ], a.depth - 1, before=prepare)

    gets = {
        "stower": ([t.prog("stowget"), "PROJ", name, "1.0.0"], t.st, None),
        "rcs": (["co", "-q", "-p", "-r1.1", name], t.rcs, None),
        "git": (GIT + ["show", "%s:%s" % (first, name)], t.git, GIT_ENV),
    }
    for who, (argv, cwd, env) in gets.items():
        if run(argv, cwd, keep_out=True, env=env).out != want:
            sys.exit("bench_scale: %s gave a different first revision of %s" % (who, name))
    got = alternate([(who, (lambda argv, cwd, env: lambda i: run(argv, cwd, env=env))(*g))
                     for who, g in gets.items()], a.runs)
    out.append(row("`stowget` of revision 0 of %d (%d lines, now %d): `co -r1.1`, `git show`"
                   % (a.depth, len(original), len(lines)), got))
    out.append(row("`stower -i` of that file, median of its %d check-ins: `ci -l`, "
                   "`git add -A && git commit`" % (a.depth - 1), ins))
    if "size" in a.rows:
        sizes.append(("one file, %d revisions" % a.depth, t.sizes()))


# ---- one big text ----------------------------------------------------------

def big_text(rng, megabytes):
    """About megabytes MB of distinct lines (a numbered block of generated lines)."""
    block = [make_line(rng).split("\n")[0] for _ in range(4000)]
    parts, size, n = [], 0, 0
    while size < megabytes * 1_000_000:
        line = "%s /* %d */\n" % (block[n % len(block)], n)
        parts.append(line)
        size += len(line)
        n += 1
    return "".join(parts).encode(), n


def big(a, work, bindir, rng, base, out):
    t = Trees(os.path.join(work, "big"), bindir)
    name = "big.txt"
    note("big: making %d MB" % a.big_mb)
    data, nlines = big_text(rng, a.big_mb)
    t.write(name, data, base)
    note("big: first check-in")
    first = alternate([
        ("stower", lambda i: check_added(t.stower("-v1.0", "PROJ", name), 1, "big -v1.0")),
        ("rcs", lambda i: run(["ci", "-l", "-q", "-t-bench", "-mround 0", name], t.rcs)),
        ("git", lambda i: t.git_commit("round 0")),
    ], 1)

    def prepare(i):
        nonlocal data
        at = data.index(b"\n", rng.randrange(len(data) - 1000)) + 1
        end = data.index(b"\n", at)
        data = data[:at] + ("%s /* edited %d */" % (make_line(rng).split("\n")[0], i)).encode() \
            + data[end:]
        t.write(name, data, base + 1 + i)

    note("big: %d one-line edits" % a.big_runs)
    edits = alternate([
        ("stower", lambda i: check_added(t.stower("-i", "PROJ"), 1, "big round %d" % (i + 1))),
        ("rcs", lambda i: run(["ci", "-l", "-q", "-mround %d" % (i + 1), name], t.rcs)),
        ("git", lambda i: t.git_commit("round %d" % (i + 1))),
    ], a.big_runs, before=prepare)
    mb = len(data) / 1e6
    out.append(row("first check-in of a %.0f MB text (%d lines), `stower -v1.0`: `ci`, `git add -A && git commit`"
                   % (mb, nlines), first, mem=True))
    out.append(row("`stower -i`, one line of the %.0f MB text edited: `ci -l`, "
                   "`git add -A && git commit`" % mb, edits, mem=True))
    out.append(("", "peak memory of `stower -i` over the file: %.2fx" %
                (peak(edits["stower"]) * 1024 / len(data))))
    if "size" in a.rows:
        sizes.append(("%.0f MB text, %d revisions" % (mb, a.big_runs + 1), t.sizes()))


# ---- the table --------------------------------------------------------------

def seconds(s):
    return "%.0f ms" % (s * 1000) if s < 10 else "%.1f s" % s


def cell(runs, mem):
    if not runs:
        return "–"
    return "%s (cpu %s)%s" % (seconds(med(runs)), seconds(med_cpu(runs)),
                              ", %.0f MB" % (peak(runs) / 1024) if mem else "")


def ratio(ours, theirs):
    if not ours or not theirs:
        return "–"
    return "%.2fx (cpu %.2fx)" % (med(ours) / max(med(theirs), 1e-6),
                                  med_cpu(ours) / max(med_cpu(theirs), 1e-6))


def row(work, got, mem=False):
    ours, rcs, git = got.get("stower"), got.get("rcs"), got.get("git")
    mem_ratio = ""
    if mem and ours:
        peers = [p for p in (rcs, git) if p]
        mem_ratio = "; memory " + ", ".join("%.2fx" % (peak(ours) / max(peak(p), 1))
                                            for p in peers)
    return (work, cell(ours, mem), cell(rcs, mem), cell(git, mem),
            ratio(ours, rcs), ratio(ours, git) + mem_ratio)


def print_table(out):
    print("| work | ours | RCS | git (or dd) | ours/RCS | ours/git |")
    print("|---|---|---|---|---|---|")
    for r in out:
        if r[0] == "":
            print("| %s | | | | | |" % r[1])
        else:
            print("| " + " | ".join(r) + " |")
    if sizes:
        print()
        print("| stored | Project File | RCS files | .git | ours/RCS | ours/git |")
        print("|---|---|---|---|---|---|")
        for what, (p, r, g) in sizes:
            print("| %s | %.2f MB | %.2f MB | %.2f MB | %.2fx | %.2fx |"
                  % (what, p / 1e6, r / 1e6, g / 1e6, p / r, p / g))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bindir")
    ap.add_argument("--quick", action="store_true",
                    help="500 files, 5 rounds, depth 200, 10 MB, 3 runs (a few minutes)")
    ap.add_argument("--rows", default=",".join(ROWS),
                    help="comma-separated, of: " + ", ".join(ROWS))
    ap.add_argument("--files", type=int)
    ap.add_argument("--rounds", type=int, help="check-in rounds of the project (default 20)")
    ap.add_argument("--edited", type=int, default=3)
    ap.add_argument("--depth", type=int, help="revisions of the deep file (default 2000)")
    ap.add_argument("--big-mb", type=int, help="size of the big text (default 100)")
    ap.add_argument("--runs", type=int, help="runs of the quick rows (default 7)")
    ap.add_argument("--big-runs", type=int,
                    help="runs of the big text, export and rebin rows (default 3)")
    ap.add_argument("--seed", type=int, default=16)
    ap.add_argument("--dir", help="work here and keep the data (default: a temp folder, removed)")
    a = ap.parse_args()
    full = dict(files=5000, rounds=20, depth=2000, big_mb=100, runs=7, big_runs=3)
    quick = dict(files=500, rounds=5, depth=200, big_mb=10, runs=3, big_runs=3)
    for k, v in (quick if a.quick else full).items():
        if getattr(a, k) is None:
            setattr(a, k, v)
    a.rows = [r.strip() for r in a.rows.split(",") if r.strip()]
    for r in a.rows:
        if r not in ROWS:
            sys.exit("bench_scale: no row '%s' (rows: %s)" % (r, ", ".join(ROWS)))
    if a.files < a.edited or a.depth < 2 or a.big_mb < 1 or a.runs < 1 or a.big_runs < 1:
        sys.exit("bench_scale: sizes too small")

    bindir = os.path.abspath(a.bindir)
    for prog in ("stower", "varix", "peekvarix", "stowlog", "stowget", "stowexport", "rebin"):
        if not os.access(os.path.join(bindir, prog), os.X_OK):
            sys.exit("bench_scale: %s/%s is missing: build the programs first" % (bindir, prog))
    for prog in ("ci", "co", "rlog", "git", "dd", TIME):
        if not shutil.which(prog):
            sys.exit("bench_scale: %s is missing (scripts/bench_scale.sh installs it)" % prog)

    work = os.path.abspath(a.dir) if a.dir else tempfile.mkdtemp(prefix="bench_scale.")
    os.makedirs(work, exist_ok=True)
    if os.listdir(work):
        sys.exit("bench_scale: %s is not empty" % work)
    started = time.time()
    out = []
    base = int(started) - 86400  # a day back: every stamp lies in the past
    try:
        if any(r in a.rows for r in PROJECT_ROWS):
            project(a, work, bindir, random.Random("project %d" % a.seed), base, out)
        if "deep" in a.rows:
            deep(a, work, bindir, random.Random("deep %d" % a.seed), base, out)
        if "big" in a.rows:
            big(a, work, bindir, random.Random("big %d" % a.seed), base, out)
    finally:
        if not a.dir:
            shutil.rmtree(work, ignore_errors=True)
    print("bench_scale: %s; medians of %d runs (rounds: %d, big/export/rebin: %d), "
          "contenders alternated; %.0f s in all; load average at the end %.1f"
          % (bindir, a.runs, a.rounds, a.big_runs, time.time() - started, os.getloadavg()[0]))
    print("wall time (processor time: user + system of the program and its children); "
          "ratios ours/peer")
    print()
    print_table(out)


if __name__ == "__main__":
    main()
