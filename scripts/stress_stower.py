#!/usr/bin/env python3
"""Kills stower -i with SIGKILL at random moments and checks every revision.

Makes a project of small C files (seeded), checks them in with -v1.0, then
repeats: edit a few files, start `stower -i PROJ`, kill it with SIGKILL
after a random delay (from 0 to 1.2 times the length of the last uncut
run; every tenth run is left to end, and timed), and check the Project
File:
  - stowcheck finds nothing wrong (it is the first program to open the file
    after the kill, so it rolls back an interrupted run's journal);
  - the run counts either whole or not at all: either every file changed
    on disk has its new revision, or none has;
  - every revision of every file, rebuilt by stowget, equals the text it was
    made from.
A run that was not kept is done again by the next round (the files are
still changed on disk).  Prints the counts at the end; exits 1 at the first
fault, leaving the folder for a look.

usage: stress_stower.py BINDIR [--rounds K] [--files N] [--seed S] [--dir D]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WORDS = "value count index buffer line block chain item group file name size offset".split()


def make_text(rng, lines):
    return ["\t%s_%s = %s(%d);" % (rng.choice(WORDS), rng.choice(WORDS), rng.choice(WORDS),
                                    rng.randrange(100000)) for _ in range(lines)]


def edit(rng, lines):
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(lines) + 1)
        what = rng.randrange(3)
        if what == 0 and at < len(lines):
            lines[at] = make_text(rng, 1)[0] + " /* changed */"
        elif what == 1 and len(lines) > 20:
            del lines[at:at + rng.randrange(1, 4)]
        else:
            lines[at:at] = make_text(rng, rng.randrange(1, 30))


def text_of(lines):
    return ("\n".join(lines) + "\n").encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bindir")
    ap.add_argument("--rounds", dest="kills", type=int, default=300)
    ap.add_argument("--files", type=int, default=8)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--dir")
    a = ap.parse_args()
    bindir = os.path.abspath(a.bindir)
    rng = random.Random(a.seed)
    work = a.dir or tempfile.mkdtemp(prefix="stress_stower_")
    os.makedirs(work, exist_ok=True)

    def tool(name, *args, check=True):
        p = subprocess.run([os.path.join(bindir, name)] + list(args), cwd=work,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check and p.returncode != 0:
            fail("%s %s: status %d: %s" % (name, " ".join(args), p.returncode, p.stderr.decode(errors="replace")))
        return p

    def fail(what):
        print("FAULT after %d kills: %s\n(folder kept: %s)" % (kills, what, work))
        sys.exit(1)

    names = ["f%02d.c" % i for i in range(a.files)]
    disk = {n: make_text(rng, rng.randrange(100, 800)) for n in names}
    stamp = 1000000000

    def put(n):
        nonlocal stamp
        stamp += 1
        with open(os.path.join(work, n), "wb") as f:
            f.write(text_of(disk[n]))
        os.utime(os.path.join(work, n), (stamp, stamp))

    for n in names:
        put(n)
    kills = 0
    tool("stower", "-v1.0", "PROJ", *names)
    stored = {n: [text_of(disk[n])] for n in names}  # every revision's text, from 0

    # The length of an uncut run, for the range of the delays.
    for n in rng.sample(names, 3):
        edit(rng, disk[n])
        put(n)
    start = time.perf_counter()
    tool("stower", "-i", "PROJ")
    span = time.perf_counter() - start
    for n in names:
        if text_of(disk[n]) != stored[n][-1]:
            stored[n].append(text_of(disk[n]))

    mid_run = kept = rolled_back = journals = uncut_runs = 0
    checked = 0
    for kills in range(1, a.kills + 1):
        for n in rng.sample(names, rng.randrange(1, 4)):
            edit(rng, disk[n])
            put(n)
        changed = [n for n in names if text_of(disk[n]) != stored[n][-1]]
        begun = time.perf_counter()
        p = subprocess.Popen([os.path.join(bindir, "stower"), "-i", "PROJ"], cwd=work,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        uncut = kills % 10 == 0  # every tenth run is timed to its end, for the range of the delays
        if uncut:
            p.wait()
            span = time.perf_counter() - begun
            uncut_runs += 1
        else:
            time.sleep(rng.uniform(0, 1.2 * span))
        if p.poll() is None:
            mid_run += 1
            p.send_signal(signal.SIGKILL)
        p.wait()
        if os.path.exists(os.path.join(work, "PROJ-journal")):
            journals += 1
        tool("stowcheck", "PROJ")  # the first opening after the kill
        got = [tool("stowget", "PROJ", n, "1.0.%d" % len(stored[n]), check=False).returncode == 0
               for n in changed]
        if any(got) and not all(got):
            fail("the run was kept in part: new revisions for %s only"
                 % [n for n, g in zip(changed, got) if g])
        if all(got) and changed:
            kept += 1
            for n in changed:
                stored[n].append(text_of(disk[n]))
        else:
            rolled_back += 1
        for n in names:
            if tool("stowget", "PROJ", n, "1.0.%d" % len(stored[n]), check=False).returncode == 0:
                fail("%s has a revision %d that no run made" % (n, len(stored[n])))
            for r, want in enumerate(stored[n]):
                if tool("stowget", "PROJ", n, "1.0.%d" % r).stdout != want:
                    fail("revision 1.0.%d of %s differs from its text" % (r, n))
                checked += 1
        # Temporary files of killed runs stay behind; they have names of
        # their own and trouble no later run.
        for f in os.listdir(work):
            if f.startswith("$$TEMP$$"):
                os.remove(os.path.join(work, f))

    revisions = sum(len(v) for v in stored.values())
    print("rounds: %d; kills: %d (%d while stower ran, %d after it had ended); uncut runs: %d"
          % (a.kills, a.kills - uncut_runs, mid_run, a.kills - uncut_runs - mid_run, uncut_runs))
    print("runs kept whole: %d; runs taken back whole: %d; journals left by a kill: %d"
          % (kept, rolled_back, journals))
    print("revisions at the end: %d over %d files; revisions checked: %d; faults: 0" % (revisions, a.files, checked))
    print("uncut run: %.1f ms; Project File: %d bytes" % (span * 1000, os.path.getsize(os.path.join(work, "PROJ"))))
    if not a.dir:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
