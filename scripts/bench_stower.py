#!/usr/bin/env python3
"""Times the check-in tool against RCS over a project's history.

Makes a tree of about 50 C source files (seeded, so every run makes the
same tree) and 100 rounds of small edits, a few files a round, and checks
every round in, side by side in one run:
  stower -i PROJ          (no file arguments: every member is looked at)
  ci -l -q -m... FILES    (only the files edited in the round)
Each edited file gets the modification time base + round (whole seconds),
the same in both trees, so stower sees it as changed.
Then it prints:
  the initial check-in (stower -v1.0 against ci of every file), the total,
  median and per-round times of the rounds, with the ratios;
  the size of the Project File against the total of the RCS files;
  the time to rebuild the oldest revision of the most edited file: the
  chain taken out of the Project File (bench_project) and melda applied
  down it, against co -r1.1; both results are compared with the
  original text;
  the history tools on the same project, run in turn with their RCS
  counterparts: stowget of that oldest revision (in memory) against
  co -r1.1, stowlog of the project against rlog of every RCS file, and
  stowcheck of the project (its time per megabyte);
  rebin's recommended Modulo, what rebin -r does to the finished file's
  size, and the whole history checked in again, side by side, into a
  fresh Project File of Modulo 47 and into one resized with rebin -r to
  the recommended Modulo right after -v1.0.
With --baseline BINDIR a second stower (with its own varix) checks the same
rounds into a tree of its own in the first pass, for before/after figures.
With --file-kb K the generated files hold about K KB each (half to one and a
half times K, from the same seed); the default tree is unchanged.

With --history GITREPO a real history takes the place of the generated one:
the first-parent line of --rev (default HEAD; --every-commit: every commit,
in topological order), oldest first.  Every commit that changes a file
matching --paths (default *.c *.h, the top-level C files) writes those files,
sub-folders kept, into both work trees with the commit's time as their
modification time, then checks them in side by side as above: the first
commit with stower -v1.0 / ci, every later one with stower -i PROJ (files new
in it added with -v1.0 first) against ci -l of its changed files.  It prints
the same totals, medians and ratios, the sizes, and checks that the newest
revision of every file comes back from stowget and co -p byte for byte.
--commits N stops after the first N commits that change a file.

RCS (Debian's rcs package) is installed with apt-get if ci is missing.

usage: bench_stower.py BINDIR [--files N] [--rounds R] [--seed S] [--file-kb K]
                       [--baseline BINDIR] [--dir D] [--quiet]
       bench_stower.py BINDIR --history GITREPO [--paths PATTERN ...]
                       [--commits N] [--rev REV] [--every-commit]
                       [--baseline BINDIR] [--dir D] [--quiet]
"""
import argparse
import os
import random
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORDS = ("value count index buffer line block chain item group file name size "
         "offset length stamp first last next prev head tail read write open "
         "close find seek flag result status error check table entry").split()


# ---- the generated project ------------------------------------------------

def make_line(rng):
    w = [rng.choice(WORDS) for _ in range(4)]
    n = rng.randrange(100000)
    kind = rng.randrange(8)
    if kind == 0:
        return ""
    if kind == 1:
        return "}"
    if kind == 2:
        return "\t%s_%s = %s(%s, %d);" % (w[0], w[1], w[2], w[3], n)
    if kind == 3:
        return "\tif (%s->%s > %d)\n\t\treturn %s;" % (w[0], w[1], n, w[2])
    if kind == 4:
        return "/* %s the %s of the %s %s (%d) */" % (w[0], w[1], w[2], w[3], n)
    if kind == 5:
        return "\tfor (i = 0; i < %s_%s; ++i)\n\t\t%s[i] = %d;" % (w[0], w[1], w[2], n)
    if kind == 6:
        return "static int %s_%s(int %s, long %s)\n{" % (w[0], w[1], w[2], w[3])
    return "\t%s += %s_%s(%s);\t/* %s */" % (w[0], w[1], w[2], w[3], n)


def make_text(rng, lines):
    out = []
    while len(out) < lines:
        out.extend(make_line(rng).split("\n"))
    return out


def make_sized_text(rng, size):
    """Lines until the text holds at least size bytes."""
    out, held = [], 0
    while held < size:
        for line in make_line(rng).split("\n"):
            out.append(line)
            held += len(line) + 1
    return out


def make_tree(rng, count, file_kb=None):
    """{name: [lines]}: count files of 60 to 600 lines, a fifth of them headers;
    with file_kb, files of half to one and a half times file_kb KB instead."""
    files = {}
    for i in range(count):
        name = ("inc%02d.h" % i) if i % 5 == 4 else ("mod%02d.c" % i)
        if file_kb:
            files[name] = make_sized_text(rng, rng.randrange(file_kb * 512, file_kb * 1536))
        else:
            files[name] = make_text(rng, rng.randrange(60, 600))
    return files


def edit_text(rng, lines):
    """One to three small changes at random places: lines changed, added or removed."""
    before = list(lines)
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(lines) + 1)
        what = rng.randrange(3)
        if what == 0 and at < len(lines):
            for k in range(at, min(len(lines), at + rng.randrange(1, 4))):
                lines[k] = make_line(rng).split("\n")[0] + " /* changed */"
        elif what == 1 and len(lines) > 20:
            del lines[at:at + rng.randrange(1, 4)]
        else:
            lines[at:at] = make_text(rng, rng.randrange(1, 6))
    if lines == before:
        lines.append("/* touched */")


def make_rounds(rng, names, rounds):
    """For each round, the names edited: one to five, some files far more often than others."""
    weights = [1.0 / (1 + (i * 7) % len(names)) for i in range(len(names))]
    plan = []
    for _ in range(rounds):
        k = rng.randrange(1, 6)
        chosen = set()
        while len(chosen) < k:
            chosen.add(rng.choices(names, weights)[0])
        plan.append(sorted(chosen))
    return plan


def write_file(path, lines, stamp):
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    os.utime(path, (stamp, stamp))


# ---- running the contenders -----------------------------------------------

def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(argv, cwd, check=True):
    """Wall and processor seconds of one run (its own children, varix, included); its standard error."""
    cpu = child_cpu()
    start = time.perf_counter()
    p = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    elapsed = (time.perf_counter() - start, child_cpu() - cpu)
    if check and p.returncode != 0:
        sys.exit("bench_stower: %s failed (%d): %s" % (" ".join(argv), p.returncode,
                                                       p.stderr.decode(errors="replace")))
    return elapsed, p.stderr.decode(errors="replace")


class Stower:
    def __init__(self, label, bindir, root, modulo=None):
        self.label = label
        self.bindir = os.path.abspath(bindir)
        self.tree = os.path.join(root, label)
        self.modulo = modulo
        self.proj = os.path.join(self.tree, "PROJ")
        os.makedirs(self.tree)

    def start(self, names, args=("*.c", "*.h")):
        t, err = run([os.path.join(self.bindir, "stower"), "-v1.0", "PROJ"] + list(args), self.tree)
        if err.count("added at") != len(names):
            sys.exit("bench_stower: %s: -v1.0 stored %d of %d files:\n%s"
                     % (self.label, err.count("added at"), len(names), err))
        if self.modulo:
            t2 = run([os.path.join(self.bindir, "rebin"), "-m", str(self.modulo), "-r", "PROJ"],
                     self.tree)[0]
            t = (t[0] + t2[0], t[1] + t2[1])
        return t

    def checkin(self, names, round_no, new=()):
        """stower -i PROJ; files not yet members (new) are first added with -v1.0."""
        t = (0.0, 0.0)
        if new:
            t, err = run([os.path.join(self.bindir, "stower"), "-v1.0", "PROJ"] +
                         ["./" + n for n in new], self.tree)
            if err.count("added at") != len(new) or "Skipping" in err:
                sys.exit("bench_stower: %s: round %d added %d of %d new files:\n%s"
                         % (self.label, round_no, err.count("added at"), len(new), err))
        t2, err = run([os.path.join(self.bindir, "stower"), "-i", "PROJ"], self.tree)
        want = len(names) - len(new)
        if err.count("added at") != want or "Skipping" in err:
            sys.exit("bench_stower: %s: round %d stored %d of %d files:\n%s"
                     % (self.label, round_no, err.count("added at"), want, err))
        return (t[0] + t2[0], t[1] + t2[1])

    def size(self):
        return os.path.getsize(self.proj)


class Rcs:
    label = "rcs"

    def __init__(self, root):
        self.tree = os.path.join(root, "rcs")
        os.makedirs(self.tree)

    def start(self, names, args=None):
        return run(["ci", "-l", "-q", "-t-bench", "-mround 0"] + names, self.tree)[0]

    def checkin(self, names, round_no, new=()):
        describe = ["-t-bench"] if new else []
        return run(["ci", "-l", "-q"] + describe + ["-mround %d" % round_no] + names, self.tree)[0]

    def size(self):
        return sum(os.path.getsize(os.path.join(d, f))
                   for d, _, fs in os.walk(self.tree) for f in fs if f.endswith(",v"))


def play(contenders, files, plan, base, seed, quiet):
    """Checks the whole history into every contender; per-round (wall, cpu) seconds of each."""
    rng = random.Random("edits %d" % seed)
    files = {k: list(v) for k, v in files.items()}
    names = sorted(files)
    for c in contenders:
        for name in names:
            write_file(os.path.join(c.tree, name), files[name], base)
    initial = {c.label: c.start(names) for c in contenders}
    times = {c.label: [] for c in contenders}
    if not quiet:
        print("round  files  " + "  ".join("%16s" % (c.label + "_ms(cpu)") for c in contenders))
    for r, edited in enumerate(plan, 1):
        for name in edited:
            edit_text(rng, files[name])
            for c in contenders:
                write_file(os.path.join(c.tree, name), files[name], base + r)
        order = contenders if r % 2 else list(reversed(contenders))
        for c in order:
            times[c.label].append(c.checkin(edited, r))
        if not quiet:
            print("%5d  %5d  " % (r, len(edited)) +
                  "  ".join("%9.1f(%5.1f)" % (times[c.label][-1][0] * 1000,
                                             times[c.label][-1][1] * 1000) for c in contenders))
    return initial, times, files


def ms(seconds):
    return "%.1f" % (seconds * 1000)


def summary(contenders, initial, times, against, figures=True):
    """Wall and processor figures of each contender, and their ratios to `against`."""
    for c in contenders if figures else []:
        for k, what in ((0, "wall"), (1, "cpu")):
            t = [x[k] for x in times[c.label]]
            print("%s_%s: initial %s ms, total %s ms, round median %s ms (min %s, max %s)"
                  % (c.label, what, ms(initial[c.label][k]), ms(sum(t)), ms(statistics.median(t)),
                     ms(min(t)), ms(max(t))))
    for c in contenders:
        if c.label == against:
            continue
        for k, what in ((0, "wall"), (1, "cpu")):
            t = [x[k] for x in times[c.label]]
            b = [x[k] for x in times[against]]
            print("%s_over_%s_%s: total %.2f, median %.2f"
                  % (c.label, against, what, sum(t) / sum(b),
                     statistics.median(t) / statistics.median(b)))


def side_by_side(root, bindir, baseline, tool, replay):
    """stower and RCS (and the baseline stower) in trees under root, through
    replay(contenders) -> (initial, times, newest texts); prints the totals,
    medians and ratios and the sizes.  (stower, rcs, contenders, newest)."""
    stower = Stower("stower", bindir, root)
    rcs = Rcs(root)
    contenders = [stower, rcs]
    if baseline:
        contenders.append(Stower("baseline", baseline, root))
    initial, times, newest = replay(contenders)
    summary(contenders, initial, times, "rcs")
    if baseline:
        summary([contenders[2], stower], initial, times, "baseline", False)
    print("project_file_bytes: %d" % stower.size())
    print("rcs_files_bytes: %d" % rcs.size())
    print("project_over_rcs_size: %.2f" % (stower.size() / rcs.size()))
    for line in subprocess.run([tool, "sizes", stower.proj], stdout=subprocess.PIPE,
                               check=True, text=True).stdout.splitlines():
        print("project_" + line)
    return stower, rcs, contenders, newest


def rebin_report(bindir, proj):
    p = subprocess.run([os.path.join(bindir, "rebin"), proj], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    lines = p.stdout.splitlines()
    modulo = None
    for line in lines:
        if line.startswith("Recommended Modulo:"):
            modulo = int(line.split(":")[1].strip().rstrip("."))
    return modulo, lines


def rebuild_oldest(stower, bindir, tool, rcs, name, original, work, runs):
    """Median seconds of the two rebuilds of revision 0 / 1.1 of name; both checked."""
    melda = os.path.join(bindir, "melda")
    want = "\n".join(original) + "\n"
    st_times, co_times = [], []
    top = None
    for i in range(runs):
        d = os.path.join(work, "chain%d" % i)
        os.makedirs(d)
        start = time.perf_counter()
        p = subprocess.run([tool, "chain", stower.proj, name, "1.0", d], stdout=subprocess.PIPE,
                           check=True, text=True)
        top = int(p.stdout)
        cur = os.path.join(d, "text")
        for r in range(top - 1, -1, -1):
            nxt = os.path.join(d, "rev.%d" % r)
            subprocess.run([melda, os.path.join(d, "script.%d" % r), cur, nxt], check=True,
                           stdout=subprocess.DEVNULL)
            cur = nxt
        st_times.append(time.perf_counter() - start)
        with open(cur) as f:
            if f.read() != want:
                sys.exit("bench_stower: melda rebuilt a different revision 0 of %s" % name)
        start = time.perf_counter()
        p = subprocess.run(["co", "-q", "-p", "-r1.1", name], cwd=rcs.tree, check=True,
                           stdout=subprocess.PIPE)
        co_times.append(time.perf_counter() - start)
        if p.stdout.decode() != want:
            sys.exit("bench_stower: co -r1.1 gave a different text of %s" % name)
        shutil.rmtree(d)
    return top, statistics.median(st_times), statistics.median(co_times)


def history_tools(stower, bindir, rcs, name, original, runs):
    """Medians, taken in turn run by run: stowget of revision 0 against co -r1.1,
    stowlog of the project against rlog of every RCS file, and stowcheck alone.
    Every output is checked before it is timed."""
    want = ("\n".join(original) + "\n").encode()
    rcs_files = sorted(f for f in os.listdir(rcs.tree) if f.endswith(",v"))
    pairs = {
        "stowget": ([os.path.join(bindir, "stowget"), stower.proj, name, "1.0.0"], stower.tree,
                    ["co", "-q", "-p", "-r1.1", name], rcs.tree),
        "stowlog": ([os.path.join(bindir, "stowlog"), stower.proj], stower.tree,
                    ["rlog"] + rcs_files, rcs.tree),
        "stowcheck": ([os.path.join(bindir, "stowcheck"), stower.proj], stower.tree, None, None),
    }
    got = subprocess.run(pairs["stowget"][0], stdout=subprocess.PIPE, check=True).stdout
    if got != want:
        sys.exit("bench_stower: stowget gave a different revision 0 of %s" % name)
    subprocess.run(pairs["stowcheck"][0], stdout=subprocess.DEVNULL, check=True)
    figures = {}
    for label, (ours, ours_dir, theirs, theirs_dir) in pairs.items():
        a, b = [], []
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(ours, cwd=ours_dir, stdout=subprocess.DEVNULL, check=True)
            a.append(time.perf_counter() - start)
            if theirs:
                start = time.perf_counter()
                subprocess.run(theirs, cwd=theirs_dir, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=True)
                b.append(time.perf_counter() - start)
        figures[label] = (statistics.median(a), statistics.median(b) if b else None)
    return figures


# ---- a real history -------------------------------------------------------

def path_matcher(patterns):
    """A test of a path against the patterns: * and ? stay within a folder
    name, **/ stands for any number of folders (none included)."""
    parts = []
    for pat in patterns:
        rx, i = "", 0
        while i < len(pat):
            if pat.startswith("**/", i):
                rx, i = rx + "(?:.*/)?", i + 3
            elif pat[i] == "*":
                rx, i = rx + "[^/]*", i + 1
            elif pat[i] == "?":
                rx, i = rx + "[^/]", i + 1
            else:
                rx, i = rx + re.escape(pat[i]), i + 1
        parts.append(rx)
    whole = re.compile("(?:%s)\\Z" % "|".join(parts), re.S)
    return lambda path: whole.match(path) is not None


def storable_name(name):
    """A name both tools take as it is: a plain member name, no wild card,
    not an RCS file, not the Project File."""
    return (0 < len(name) <= 473 and all(" " <= ch <= "~" for ch in name)
            and not any(ch in name for ch in "*?\\") and not name.startswith("-")
            and not name.endswith(",v") and name not in ("PROJ", "comment", "set")
            and all(part not in ("", ".", "..") for part in name.split("/")))


class Blobs:
    """Blob texts by object name, through one git cat-file --batch."""

    def __init__(self, repo):
        self.p = subprocess.Popen(["git", "-C", repo, "cat-file", "--batch"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.cache = {}

    def get(self, sha):
        if sha not in self.cache:
            self.p.stdin.write(sha.encode() + b"\n")
            self.p.stdin.flush()
            head = self.p.stdout.readline().split()
            if len(head) != 3 or head[1] != b"blob":
                sys.exit("bench_stower: git cat-file gave no blob for %s" % sha)
            data = self.p.stdout.read(int(head[2]))
            self.p.stdout.read(1)
            self.cache[sha] = data
        return self.cache[sha]

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def read_history(repo, rev, patterns, every, limit):
    """The commits of rev, oldest first (the first-parent line, or with every
    every commit in topological order), each with the selected files whose
    text differs from what the replay so far left in the work tree (a file
    deleted in git keeps its last text there).  Returns (plan, notes):
    plan holds (commit, stamp, {name: text}) of the first limit commits that
    change a file; stamps are the committer times, raised where needed so
    that they rise strictly (stower's whole-second stamps must see every
    change)."""
    walk = ["--first-parent"] if not every else ["--topo-order"]
    p = subprocess.run(["git", "-C", repo, "log", "--reverse", "--format=%H %ct"] + walk + [rev],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.exit("bench_stower: git log of %s in %s failed: %s" % (rev, repo, p.stderr.strip()))
    commits = [line.split() for line in p.stdout.splitlines()]
    matches = path_matcher(patterns)
    blobs = Blobs(repo)
    state, plan, refused, raised, last = {}, [], set(), 0, None
    for sha, when in commits:
        out = subprocess.run(["git", "-C", repo, "ls-tree", "-r", "-z", sha],
                             stdout=subprocess.PIPE, check=True).stdout
        changed = {}
        for entry in out.split(b"\0"):
            if not entry:
                continue
            meta, name = entry.split(b"\t", 1)
            mode, kind, blob = meta.decode().split()
            name = name.decode(errors="replace")
            if kind != "blob" or mode == "120000" or not matches(name) or name in refused:
                continue
            if state.get(name, (None,))[0] == blob:
                continue
            text = blobs.get(blob)
            if not storable_name(name) or any(b in text for b in (b"\0", b"\r", b"\x1a")):
                # A name either tool would change, or a text that stower
                # would store changed (CR LF read as LF, cut at NUL or ^Z).
                refused.add(name)
                continue
            state[name] = (blob, text)
            changed[name] = text
        if changed:
            stamp = int(when) if last is None else max(int(when), last + 1)
            raised += stamp != int(when)
            last = stamp
            plan.append((sha, stamp, changed))
            if limit and len(plan) == limit:
                break
    blobs.close()
    notes = {"walked": len(commits), "refused": sorted(refused), "raised": raised}
    return plan, notes


def write_bytes(tree, name, data, stamp):
    path = os.path.join(tree, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (stamp, stamp))


def play_history(contenders, plan, quiet):
    """Replays the plan into every contender: the first commit's files with
    -v1.0 / ci, then every later commit's changed files.  Per-commit (wall,
    cpu) seconds of each, and the newest text of every file."""
    latest = {}
    sha, stamp, changed = plan[0]
    names = sorted(changed)
    for c in contenders:
        for name in names:
            write_bytes(c.tree, name, changed[name], stamp)
    latest.update(changed)
    initial = {c.label: c.start(names, ["./" + n for n in names]) for c in contenders}
    times = {c.label: [] for c in contenders}
    if not quiet:
        print("round  commit   files  new  " +
              "  ".join("%16s" % (c.label + "_ms(cpu)") for c in contenders))
    for r, (sha, stamp, changed) in enumerate(plan[1:], 1):
        names = sorted(changed)
        new = [n for n in names if n not in latest]
        for c in contenders:
            for name in names:
                write_bytes(c.tree, name, changed[name], stamp)
        latest.update(changed)
        order = contenders if r % 2 else list(reversed(contenders))
        for c in order:
            times[c.label].append(c.checkin(names, r, new))
        if not quiet:
            print("%5d  %s  %5d  %3d  " % (r, sha[:7], len(names), len(new)) +
                  "  ".join("%9.1f(%5.1f)" % (times[c.label][-1][0] * 1000,
                                             times[c.label][-1][1] * 1000) for c in contenders))
    return initial, times, latest


def check_newest(stower, rcs, latest):
    """Names of the files whose newest revision does not come back from
    stowget and from co -p byte for byte as it was written."""
    wrong = []
    for name in sorted(latest):
        ours = subprocess.run([os.path.join(stower.bindir, "stowget"), stower.proj, "./" + name],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        theirs = subprocess.run(["co", "-q", "-p", "-ko", name], cwd=rcs.tree,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        if ours != latest[name]:
            wrong.append("stowget " + name)
        if theirs != latest[name]:
            wrong.append("co " + name)
    return wrong


def history_main(a, bindir, tool, work):
    repo = os.path.abspath(a.history)
    patterns = a.paths or ["*.c", "*.h"]
    plan, notes = read_history(repo, a.rev, patterns, a.every_commit, a.commits)
    if len(plan) < 2:
        sys.exit("bench_stower: fewer than two commits of %s change files matching %s"
                 % (repo, " ".join(patterns)))
    latest = {}
    for _, _, changed in plan:
        latest.update(changed)
    print("history: %s %s (%s), paths: %s" % (repo, a.rev, "every commit, topological order"
                                             if a.every_commit else "first parents",
                                             " ".join(patterns)))
    print("commits: %d replayed (the first checked in whole) of %d walked; stamps raised "
          "to rise strictly: %d" % (len(plan), notes["walked"], notes["raised"]))
    print("files: %d  newest bytes: %d  files checked in after the first commit: %d"
          % (len(latest), sum(len(t) for t in latest.values()),
             sum(len(c) for _, _, c in plan[1:])))
    if notes["refused"]:
        print("left out (a name or text one tool would change): %s" % " ".join(notes["refused"]))

    stower, rcs, _, latest = side_by_side(
        os.path.join(work, "history"), bindir, a.baseline, tool,
        lambda contenders: play_history(contenders, plan, a.quiet))
    wrong = check_newest(stower, rcs, latest)
    if wrong:
        sys.exit("bench_stower: newest revisions that differ from the text written: %s"
                 % ", ".join(wrong))
    print("newest_revisions_identical: yes (%d files, stowget and co -p)" % len(latest))


def ensure_rcs():
    if shutil.which("ci") and shutil.which("co"):
        return
    print("installing rcs with apt-get ...", file=sys.stderr)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "install", "-y", "rcs"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    if not shutil.which("ci"):
        sys.exit("bench_stower: ci is still missing after apt-get install rcs")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bindir")
    ap.add_argument("--files", type=int, default=50)
    ap.add_argument("--rounds", type=int, default=100)
    ap.add_argument("--seed", type=int, default=6)
    ap.add_argument("--baseline", help="a second bin folder whose stower runs beside")
    ap.add_argument("--dir", help="work here and keep the trees (default: a temp folder, removed)")
    ap.add_argument("--quiet", action="store_true", help="no per-round lines")
    ap.add_argument("--file-kb", type=int,
                    help="generated files of about this many KB (half to one and a half times)")
    ap.add_argument("--history", metavar="GITREPO",
                    help="replay this git repository's history instead of generated edits")
    ap.add_argument("--paths", nargs="+", metavar="PATTERN",
                    help="with --history: the files replayed (default *.c *.h: top-level C "
                         "files; * and ? stay within a folder, **/ is any folders)")
    ap.add_argument("--commits", type=int, help="with --history: the first N commits that "
                    "change those files (default all)")
    ap.add_argument("--rev", default="HEAD", help="with --history: the commit walked back from")
    ap.add_argument("--every-commit", action="store_true",
                    help="with --history: every commit in topological order, not only first parents")
    a = ap.parse_args()

    bindir = os.path.abspath(a.bindir)
    tool = os.path.join(os.path.dirname(bindir), "bench", "bench_project")
    for prog in [os.path.join(bindir, p) for p in ("stower", "varix", "melda", "rebin")] + [tool]:
        if not os.access(prog, os.X_OK):
            sys.exit("bench_stower: %s is missing: build the programs and bench_project first" % prog)
    ensure_rcs()

    work = os.path.abspath(a.dir) if a.dir else tempfile.mkdtemp(prefix="bench_stower.")
    os.makedirs(work, exist_ok=True)
    try:
        if a.history:
            history_main(a, bindir, tool, work)
            return
        rng = random.Random(a.seed)
        files = make_tree(rng, a.files, a.file_kb)
        names = sorted(files)
        plan = make_rounds(rng, names, a.rounds)
        base = int(time.time()) - 86400  # a day back: every stamp lies in the past
        print("files: %d  lines: %d  bytes: %d" % (
            len(files), sum(len(v) for v in files.values()),
            sum(len("\n".join(v)) + 1 for v in files.values())))
        print("rounds: %d  files checked in: %d" % (len(plan), sum(len(e) for e in plan)))

        # First pass: stower against RCS (and the baseline stower).
        stower, rcs, contenders, final = side_by_side(
            os.path.join(work, "pass1"), bindir, a.baseline, tool,
            lambda contenders: play(contenders, files, plan, base, a.seed, a.quiet))
        heads = sum(len("\n".join(v)) + 1 for v in final.values())
        print("rcs_files: head texts %d, older revisions and bookkeeping %d"
              % (heads, rcs.size() - heads))
        if a.baseline:
            print("baseline_project_file_bytes: %d" % contenders[2].size())

        counts = {}
        for edited in plan:
            for name in edited:
                counts[name] = counts.get(name, 0) + 1
        hot = max(sorted(counts), key=lambda n: counts[n])
        top, st_t, co_t = rebuild_oldest(stower, bindir, tool, rcs, hot, files[hot],
                                         work, 5)
        print("oldest_revision_of: %s (revision 0 below %d scripts; RCS 1.1 below 1.%d)"
              % (hot, top, top + 1))
        print("rebuild_melda_chain_ms_median: %s" % ms(st_t))
        print("rebuild_co_ms_median: %s" % ms(co_t))
        print("rebuild_melda_over_co: %.2f" % (st_t / co_t))
        print("rebuild_equal_to_original: yes (both)")
        figures = history_tools(stower, bindir, rcs, hot, files[hot], 21)
        ours, theirs = figures["stowget"]
        print("stowget_oldest_ms_median: %s  co_r1.1_ms_median: %s  stowget_over_co: %.2f"
              % (ms(ours), ms(theirs), ours / theirs))
        ours, theirs = figures["stowlog"]
        print("stowlog_ms_median: %s  rlog_all_ms_median: %s  stowlog_over_rlog: %.2f"
              % (ms(ours), ms(theirs), ours / theirs))
        ours, _ = figures["stowcheck"]
        mb = stower.size() / 1e6
        print("stowcheck_ms_median: %s  per_MB: %s" % (ms(ours), ms(ours / mb)))

        # rebin: the recommended Modulo, the finished file resized, and the
        # history checked in again into a file resized right after -v1.0.
        modulo, report = rebin_report(bindir, stower.proj)
        for line in report[1:]:
            print("rebin_report: " + line)
        before = stower.size()
        resized = os.path.join(work, "resized.prj")
        shutil.copyfile(stower.proj, resized)
        run([os.path.join(bindir, "rebin"), "-r", resized], work)
        print("rebin_recommended_modulo: %d" % modulo)
        print("rebin_r_finished_file_bytes: %d -> %d" % (before, os.path.getsize(resized)))
        p2 = os.path.join(work, "pass2")
        c47 = Stower("modulo47", bindir, p2)
        cres = Stower("modulo%d" % modulo, bindir, p2, modulo)
        initial2, times2, _ = play([c47, cres], files, plan, base, a.seed, True)
        summary([c47, cres], initial2, times2, "modulo47")
        print("pass2_project_file_bytes: modulo47 %d, modulo%d %d" % (c47.size(), modulo, cres.size()))
    finally:
        if not a.dir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
