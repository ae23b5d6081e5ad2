#!/usr/bin/env python3
"""Damages copies of a real Project File and runs every history tool on each.

Builds a history with stower: a few files (one with a name longer than a
member entry's 12 bytes, one with tabs) over a few dozen check-ins, with
comments, sets and a second version, and keeps the true text of every
revision.  Then makes many seeded copies of the Project File, each with one
to three pieces of damage, aimed mostly at the bodies of stored texts and
scripts (found by walking the file's groups and records), the rest at
record headers, item lengths and names, other records, and whole blocks
(zeroed, swapped, copied over another), truncations, edited bytes and
links.  On every copy it runs
  - stowget of every stored revision,
  - stowcheck, stowlog and stowexport,
  - stower -i after an edit of every member of the latest version, then
    stowget of the revisions that check-in touched,
each with a time limit, and counts per tool: status 0 with a text that
differs from the one checked in, crashes (a signal, a sanitizer report),
hangs, statuses the manual page does not list, and a read-only tool that
changed the file; and for stowcheck, "no problems" on a copy from which
some revision comes out wrong.

Always a failure (status 1): a crash, a hang, an undocumented status, a
read-only tool that changes the file, a pristine copy that does not give
back every text.  With --strict also: any text given out as good that is
not the one checked in (stowget, stowexport), a check-in that ends with 0
on top of a revision it could not read right or that spoils one, and a
copy with a wrong revision that stowcheck passes.

usage: damage_stower.py [--bin DIR] [--seed S] [--copies N] [--jobs J]
                        [--timeout SEC] [--keep DIR] [--strict]
                        [--only N[,N...]] [--replay DIR/case-N.prj]

--keep DIR writes each copy with a finding as DIR/case-N.prj with a note
(DIR/case-N.txt) and, once, the true texts (DIR/truth.json);
--replay DIR/case-N.prj runs the tools again on such a copy.  The copy a
seed and a number give is the same from run to run, so --only N redoes it.
"""
import argparse
import base64
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

BLOCK = 512
HEAD = 12
PAYLOAD = BLOCK - HEAD
T0 = 1700000000  # the first check-in's modification times; later ones a minute apart

# Documented exit statuses (docs/*.md); anything else is a fault.
STATUSES = {
    "stowget": {0, 1, 2, 3, 4, 5},
    "stowcheck": {0, 1, 2},
    "stowlog": {0, 1, 2, 3},
    "stowexport": {0, 1, 2},
    "stower": set(range(0, 25)) | {250},
}
TOOLS = ["stowget", "stowcheck", "stowlog", "stowexport", "stower"]
SANITIZER = (b"AddressSanitizer", b"LeakSanitizer", b"UndefinedBehaviorSanitizer", b"runtime error:")
# A sanitizer build ends with these statuses on a report (as scripts/test.sh sets them).
SANITIZER_STATUS = {66, 67}

WORDS = ("value count index buffer line block chain item group file name size offset "
         "stamp revision script text member version comment set journal").split()


# ---- the history ------------------------------------------------------------

def make_line(rng, tabs):
    w = lambda: rng.choice(WORDS)
    line = "%s_%s = %s(%d);" % (w(), w(), w(), rng.randrange(100000))
    if tabs and rng.randrange(3) == 0:
        line = "\t" + line + "\t/* %s */" % w()
    elif rng.randrange(6) == 0:
        line = "    " + line
    return line


def edit_lines(rng, lines, tabs):
    """One to three changes; the text always differs afterwards."""
    before = list(lines)
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(lines) + 1)
        what = rng.randrange(4)
        if what == 0 and at < len(lines):
            lines[at] = make_line(rng, tabs) + " /* changed */"
        elif what == 1 and len(lines) > 12:
            del lines[at:at + rng.randrange(1, 5)]
        elif what == 2:
            lines.append(make_line(rng, tabs))
        else:
            lines[at:at] = [make_line(rng, tabs) for _ in range(rng.randrange(1, 12))]
    if lines == before:
        lines.append(make_line(rng, tabs))


def text_of(lines):
    return ("\n".join(lines) + "\n").encode() if lines else b""


class History:
    """The files, their true texts per revision, and the latest version's disk state."""

    def __init__(self):
        self.truth = {}      # (file, "M.N", R) -> bytes
        self.disk = {}       # file -> (bytes, mtime) of the latest version's members
        self.latest = None   # "M.N"

    def revisions(self):
        return sorted(self.truth, key=lambda k: (k[1], k[0], k[2]))

    def to_json(self):
        return {"truth": [[f, v, r, base64.b64encode(t).decode()] for (f, v, r), t in self.truth.items()],
                "disk": {f: [base64.b64encode(t).decode(), m] for f, (t, m) in self.disk.items()},
                "latest": self.latest}

    @staticmethod
    def from_json(j):
        h = History()
        h.truth = {(f, v, r): base64.b64decode(t) for f, v, r, t in j["truth"]}
        h.disk = {f: (base64.b64decode(t), m) for f, (t, m) in j["disk"].items()}
        h.latest = j["latest"]
        return h


ADDED = re.compile(r"File '(.*)' added at (-?\d+\.-?\d+)\.(-?\d+)")


def build_history(bindir, work, seed, checkins):
    """Runs stower over a few dozen check-ins; returns the History and the Project File's bytes."""
    rng = random.Random("history:%d" % seed)
    files = {"main.c": True, "util.h": False, "README": False, "notes on the design.txt": True}
    lines = {f: [make_line(rng, tabs) for _ in range(rng.randrange(15, 70))] for f, tabs in files.items()}
    h = History()
    clock = [T0]

    def put(f):
        path = os.path.join(work, f)
        with open(path, "wb") as out:
            out.write(text_of(lines[f]))
        os.utime(path, (clock[0], clock[0]))

    def stower(args, stdin=b""):
        p = subprocess.run([os.path.join(bindir, "stower")] + args, cwd=work, input=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if p.returncode != 0:
            raise SystemExit("history: stower %s ended with %d: %s" % (" ".join(args), p.returncode,
                                                                      p.stderr.decode(errors="replace")))
        for m in ADDED.finditer(p.stderr.decode(errors="replace")):
            f, v, r = m.group(1), m.group(2), int(m.group(3))
            h.truth[(f, v, r)] = text_of(lines[f])

    for f in files:
        put(f)
    stower(["-v1.0", "P.PRJ"] + sorted(files))
    members = sorted(files)
    version_switch = None
    for k in range(1, checkins + 1):
        if k == checkins * 3 // 4:  # a second version of two of the files
            clock[0] += 60
            members = ["main.c", "util.h"]
            for f in members:
                put(f)
            stower(["-v1.1", "P.PRJ"] + members)
            version_switch = k
            continue
        clock[0] += 60
        for f in rng.sample(members, rng.randrange(1, min(3, len(members)) + 1)):
            edit_lines(rng, lines[f], files[f])
            put(f)
        if k % 5 == 0:
            stower(["-c", "P.PRJ"], b"check-in %d\nwith a second line\n" % k)
        else:
            stower(["-i", "P.PRJ"])
        if k % 7 == 0:
            stower(["-s", "P.PRJ"], b"set after check-in %d\n" % k)
    assert version_switch is not None
    h.latest = "1.1"
    h.disk = {f: (text_of(lines[f]), os.stat(os.path.join(work, f)).st_mtime_ns // 10**9) for f in members}
    with open(os.path.join(work, "P.PRJ"), "rb") as pf:
        return h, pf.read()


# ---- the Project File's layout --------------------------------------------

class Item:
    def __init__(self, key, group, where, name_at, len_at, data_at, length):
        self.key, self.group = key, group
        self.where = where            # stream offset -> file offset
        self.name_at, self.len_at, self.data_at, self.length = name_at, len_at, data_at, length

    def file_at(self, stream_offset):
        return self.where(stream_offset)

    def kind(self):
        k, data = self.key, self.data
        if k.startswith("*"):
            for p in ("*ver", "*dir*", "*rev*", "*undo*", "*old*", "*names*"):
                if k.startswith(p):
                    return p
            return "*other"
        if k.startswith("comment*") or k.startswith("set*"):
            return "note"
        if len(data) >= 6 and data[4:5] == b"E":
            return {b"F": "text", b"S": "script"}.get(data[5:6], "record")
        return "record"


def layout(f):
    """Walks every group's chain and reads its records: the items with their places in the file."""
    modulo, sep = struct.unpack_from("<hh", f, 6)
    nblocks = len(f) // BLOCK
    items = []
    for g in range(modulo):
        chain, b, seen = [], g * sep + 1, set()
        while 0 < b < nblocks and b not in seen:
            seen.add(b)
            chain.append(b)
            b = struct.unpack_from("<i", f, b * BLOCK)[0]
        where = lambda i, chain=chain: chain[i // PAYLOAD] * BLOCK + HEAD + i % PAYLOAD
        stream = b"".join(f[c * BLOCK + HEAD:(c + 1) * BLOCK] for c in chain)
        at = 0
        while at < len(stream) and stream[at] != 0:
            name_at, name = at, bytearray()
            while at < len(stream):
                name.append(stream[at] & 0x7F)
                at += 1
                if stream[at - 1] & 0x80:
                    break
            if at + 4 > len(stream):
                break
            length = struct.unpack_from("<i", stream, at)[0]
            len_at, data_at = at, at + 4
            if length < 0 or data_at + length > len(stream):
                break
            item = Item(name.rstrip(b"\0").decode("latin-1"), g, where, name_at, len_at, data_at, length)
            item.data = stream[data_at:data_at + length]
            items.append(item)
            at = data_at + length
    return items


# ---- damage -----------------------------------------------------------------

def flip(f, at, rng):
    if 0 <= at < len(f):
        f[at] ^= 1 << rng.randrange(8)


def damage(f, items, rng):
    """One piece of damage to the bytearray f; returns a note of what and where."""
    by_kind = {}
    for it in items:
        by_kind.setdefault(it.kind(), []).append(it)
    nblocks = len(f) // BLOCK
    kinds = [("text flip", 24), ("script flip", 24), ("script count", 8), ("text byte", 5),
             ("line end", 4), ("record header", 4), ("item length", 4), ("item name", 3),
             ("other record", 6), ("zero block", 3), ("swap blocks", 3), ("copy block", 3),
             ("truncate", 3), ("edited bytes", 3), ("any flip", 3), ("link", 2), ("file header", 2)]
    what = rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]

    def pick_item(*names):
        pool = [it for n in names for it in by_kind.get(n, []) if it.length > 6]
        return rng.choice(pool) if pool else None

    if what in ("text flip", "script flip", "text byte", "line end", "script count", "record header"):
        pools = {"text flip": ("text",), "text byte": ("text",), "script flip": ("script",),
                 "script count": ("script",)}
        it = pick_item(*pools.get(what, ("text", "script")))
        if it is None:
            what = "any flip"
        else:
            body = it.data[6:]
            if what in ("text flip", "script flip"):
                i = rng.randrange(len(body))
                flip(f, it.file_at(it.data_at + 6 + i), rng)
                return "%s: %s body byte %d" % (what, it.key, i)
            if what == "text byte":
                i = rng.randrange(len(body))
                f[it.file_at(it.data_at + 6 + i)] = ord(rng.choice("abcxyz019 ;()_"))
                return "%s: %s body byte %d" % (what, it.key, i)
            if what == "line end":
                ends = [i for i, c in enumerate(body) if c == 10]
                i = rng.choice(ends) if ends and rng.randrange(2) else rng.randrange(len(body))
                at = it.file_at(it.data_at + 6 + i)
                f[at] = ord(" ") if f[at] == 10 else 10
                return "%s: %s body byte %d" % (what, it.key, i)
            if what == "script count":
                digits = [m.start(1) for m in re.finditer(rb"\./(?:SKIP|DELETE|INSERT) (\d+)", body)]
                if not digits:
                    what = "script flip"
                    i = rng.randrange(len(body))
                    flip(f, it.file_at(it.data_at + 6 + i), rng)
                    return "%s: %s body byte %d" % (what, it.key, i)
                i = rng.choice(digits)
                while i + 1 < len(body) and 48 <= body[i + 1] <= 57 and rng.randrange(2):
                    i += 1
                at = it.file_at(it.data_at + 6 + i)
                f[at] = 48 + (f[at] - 48 + rng.randrange(1, 10)) % 10
                return "%s: %s body byte %d" % (what, it.key, i)
            i = rng.randrange(6)  # stamp, tag, form
            flip(f, it.file_at(it.data_at + i), rng)
            return "%s: %s header byte %d" % (what, it.key, i)
    if what == "item length" and items:
        it = rng.choice(items)
        at = it.file_at(it.len_at + rng.randrange(2))
        if rng.randrange(2):
            flip(f, at, rng)
        else:
            f[at] = (f[at] + rng.choice([-3, -2, -1, 1, 2, 3])) % 256
        return "%s: %s" % (what, it.key)
    if what == "item name" and items:
        it = rng.choice(items)
        at = it.file_at(it.name_at + rng.randrange(max(1, min(len(it.key), 40))))
        flip(f, at, rng)
        return "%s: %s" % (what, it.key)
    if what == "other record":
        pool = [it for n in ("*ver", "*dir*", "*rev*", "*undo*", "*old*", "*names*", "note")
                for it in by_kind.get(n, []) if it.length > 0]
        if pool:
            it = rng.choice(pool)
            i = rng.randrange(it.length)
            flip(f, it.file_at(it.data_at + i), rng)
            return "%s: %s body byte %d" % (what, it.key, i)
        what = "any flip"
    if nblocks < 3:
        what = "edited bytes"
    blk = lambda: rng.randrange(1, nblocks)
    if what == "zero block":
        b = blk()
        start = b * BLOCK + (HEAD if rng.randrange(2) else 0)
        f[start:(b + 1) * BLOCK] = bytes((b + 1) * BLOCK - start)
        return "%s: %d%s" % (what, b, " (payload)" if start % BLOCK else "")
    if what == "swap blocks":
        a, b = blk(), blk()
        keep = 0 if rng.randrange(2) else HEAD  # whole blocks, or payloads only
        pa, pb = f[a * BLOCK + keep:(a + 1) * BLOCK], f[b * BLOCK + keep:(b + 1) * BLOCK]
        f[a * BLOCK + keep:(a + 1) * BLOCK], f[b * BLOCK + keep:(b + 1) * BLOCK] = pb, pa
        return "%s: %d and %d%s" % (what, a, b, " (payloads)" if keep else "")
    if what == "copy block":
        a, b = blk(), blk()
        keep = 0 if rng.randrange(2) else HEAD
        f[b * BLOCK + keep:(b + 1) * BLOCK] = f[a * BLOCK + keep:(a + 1) * BLOCK]
        return "%s: %d over %d%s" % (what, a, b, " (payload)" if keep else "")
    if what == "truncate":
        n = rng.randrange(1, nblocks) * BLOCK if rng.randrange(2) else rng.randrange(len(f))
        del f[n:]
        return "%s: to %d bytes" % (what, n)
    if what == "link":
        b, word = blk(), rng.choice([0, 4, 8])
        v = rng.randrange(-2, nblocks + 3) if rng.randrange(4) else rng.randrange(-2**31, 2**31)
        struct.pack_into("<i", f, b * BLOCK + word, v)
        return "%s: block %d word %d = %d" % (what, b, word, v)
    if what == "file header":
        at = rng.choice([0, 2, 3, 6, 8, 10])
        f[at] = rng.randrange(256)
        return "%s: byte %d" % (what, at)
    if what == "edited bytes":
        at, n = rng.randrange(len(f)), rng.randrange(1, 9)
        for k in range(at, min(at + n, len(f))):
            f[k] = rng.randrange(256)
        return "%s: %d at %d" % (what, n, at)
    at = rng.randrange(len(f))  # any flip
    flip(f, at, rng)
    return "any flip: byte %d" % at


def damaged_copy(base, items, seed, n):
    rng = random.Random("copy:%d:%d" % (seed, n))
    f = bytearray(base)
    pieces = rng.choices([1, 2, 3], [80, 15, 5])[0]
    notes = [damage(f, items, rng) for _ in range(pieces)]
    if bytes(f) == base:  # a flip undone by the next: flip once more
        notes.append(damage(f, items, rng))
    return bytes(f), notes


# ---- running the tools -----------------------------------------------------

class Run:
    def __init__(self, tool, args, status, out, err):
        self.tool, self.args, self.status, self.out, self.err = tool, args, status, out, err

    def crashed(self):
        return (self.status is not None and (self.status < 0 or self.status in SANITIZER_STATUS)) or \
            any(s in self.err or s in self.out for s in SANITIZER)

    def hung(self):
        return self.status is None

    def odd(self):
        return not self.hung() and not self.crashed() and self.status not in STATUSES[self.tool]

    def line(self):
        st = "hang" if self.hung() else ("signal %d" % -self.status if self.status < 0 else str(self.status))
        return "%s %s -> %s: %s" % (self.tool, " ".join(self.args), st,
                                    self.err.decode(errors="replace").strip()[:300])


ENV = dict(os.environ, ASAN_OPTIONS="exitcode=66", UBSAN_OPTIONS="print_stacktrace=1:exitcode=67", TZ="UTC")


def run(bindir, cwd, tool, args, timeout):
    try:
        p = subprocess.run([os.path.join(bindir, tool)] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, env=ENV)
        return Run(tool, args, p.returncode, p.stdout, p.stderr)
    except subprocess.TimeoutExpired as e:
        return Run(tool, args, None, e.stdout or b"", e.stderr or b"")


def parse_export(stream):
    """The blobs each branch's commits give each path, in commit order: {(branch, path): [bytes]}."""
    blobs, got, at, branch = {}, {}, 0, None
    mark = None

    def line():
        nonlocal at
        end = stream.index(b"\n", at)
        s = stream[at:end]
        at = end + 1
        return s

    def data(head):
        nonlocal at
        n = int(head[5:])
        d = stream[at:at + n]
        at += n
        if stream[at:at + 1] == b"\n":
            at += 1
        return d

    current_blob = False
    while at < len(stream):
        s = line()
        if s == b"blob":
            current_blob, branch, mark = True, None, None
        elif s.startswith(b"commit "):
            current_blob, branch, mark = False, s[7:].decode(), None
        elif s.startswith(b"mark :"):
            mark = int(s[6:])
        elif s.startswith(b"data "):
            d = data(s)
            if current_blob:
                blobs[mark] = d
        elif s.startswith(b"M ") and branch is not None and branch.startswith("refs/heads/"):
            _, _, ref, path = s.split(b" ", 3)
            path = path.decode("latin-1")
            if path.startswith('"'):
                path = re.sub(r'\\(.)', lambda m: "\n" if m.group(1) == "n" else m.group(1), path[1:-1])
            got.setdefault((branch[len("refs/heads/v"):], path), []).append(blobs[int(ref[1:])])
        elif s.startswith((b"tag ", b"reset ")):
            current_blob, branch = False, None
    return got


def check_copy(bindir, work, hist, data, timeout):
    """Runs every tool on the copy `data`; returns the findings as a dict."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prj = os.path.join(work, "P.PRJ")
    with open(prj, "wb") as out:
        out.write(data)
    runs, r = [], {"wrong_get": [], "failing_get": []}
    fingerprint = hashlib.sha1(data).digest()

    got = {}
    for key in hist.revisions():
        f, v, rev = key
        g = run(bindir, work, "stowget", ["P.PRJ", f, "%s.%d" % (v, rev)], timeout)
        runs.append(g)
        if g.status == 0 and g.out != hist.truth[key]:
            r["wrong_get"].append("%s %s.%d" % key)
        elif g.status != 0:
            r["failing_get"].append("%s %s.%d" % key)
        got[key] = g.status == 0 and g.out == hist.truth[key]
    c = run(bindir, work, "stowcheck", ["P.PRJ"], timeout)
    runs.append(c)
    r["check_status"] = c.status
    runs.append(run(bindir, work, "stowlog", ["P.PRJ"], timeout))
    e = run(bindir, work, "stowexport", ["P.PRJ"], timeout)
    runs.append(e)
    r["export_status"] = e.status
    if e.status == 0:
        try:
            exported = parse_export(e.out)
        except (ValueError, KeyError, IndexError) as x:
            exported = None
            r["export_unreadable"] = "the stream does not parse: %r" % x
        if exported is not None:
            want = {}
            for (f, v, rev) in hist.revisions():
                want.setdefault((v, f), []).append(hist.truth[(f, v, rev)])
            wrong = [k for k, texts in exported.items()
                     if any(t not in want.get(k, []) for t in texts)]
            r["export_wrong"] = ["%s %s" % (v, f) for v, f in sorted(wrong)]
            r["export_incomplete"] = exported != want
    with open(prj, "rb") as pf:
        r["changed"] = hashlib.sha1(pf.read()).digest() != fingerprint

    # A check-in of every member of the latest version, each with a line added.
    edited = {}
    for f, (text, mtime) in hist.disk.items():
        path = os.path.join(work, f)
        with open(path, "wb") as out:
            out.write(text + b"a line added by the damage test\n")
        os.utime(path, (mtime + 3600, mtime + 3600))
        edited[f] = text + b"a line added by the damage test\n"
    highest = {f: max(rev for (g, v, rev) in hist.truth if g == f and v == hist.latest) for f in hist.disk}
    s = run(bindir, work, "stower", ["-i", "P.PRJ"], timeout)
    runs.append(s)
    r["stower_status"] = s.status
    r["stower_on_wrong"], r["stower_spoiled"], r["stower_wrong_new"] = [], [], []
    if s.status == 0:
        for f in sorted(hist.disk):
            old = (f, hist.latest, highest[f])
            if not got[old]:
                r["stower_on_wrong"].append("%s %s.%d" % old)
            if ("File '%s' added at %s.%d" % (f, hist.latest, highest[f] + 1)).encode() not in s.err:
                continue
            g = run(bindir, work, "stowget", ["P.PRJ", f, "%s.%d" % (hist.latest, highest[f])], timeout)
            runs.append(g)
            if got[old] and not (g.status == 0 and g.out == hist.truth[old]):
                r["stower_spoiled"].append("%s %s.%d" % old)
            g = run(bindir, work, "stowget", ["P.PRJ", f, "%s.%d" % (hist.latest, highest[f] + 1)], timeout)
            runs.append(g)
            if g.status == 0 and g.out != edited[f]:
                r["stower_wrong_new"].append("%s %s.%d" % (f, hist.latest, highest[f] + 1))
    r["faults"] = [x.line() for x in runs if x.crashed() or x.hung() or x.odd()]
    r["crash"] = sorted({x.tool for x in runs if x.crashed()})
    r["hang"] = sorted({x.tool for x in runs if x.hung()})
    r["odd"] = sorted({x.tool for x in runs if x.odd()})
    r["runs"] = [(x.tool, x.status) for x in runs]
    return r


# ---- counting --------------------------------------------------------------

class Tally:
    def __init__(self):
        self.copies = 0
        self.per_tool = {t: {"runs": 0, "zero": 0, "wrong": 0, "crash": 0, "hang": 0, "odd": 0} for t in TOOLS}
        self.n = {}
        self.by_damage = {}  # kind of damage -> [copies, stowget wrong+0, stowcheck passes a wrong one]
        self.lock = threading.Lock()

    def bump(self, what, k=1):
        self.n[what] = self.n.get(what, 0) + k

    def add(self, r, strict, notes=()):
        """Adds one copy's findings; returns the reasons it fails the test (empty when it passes)."""
        with self.lock:
            self.copies += 1
            kind = notes[0].split(":")[0] if len(notes) == 1 else "several pieces"
            row = self.by_damage.setdefault(kind, [0, 0, 0])
            row[0] += 1
            row[1] += bool(r["wrong_get"])
            row[2] += bool(r["wrong_get"]) and r["check_status"] == 0
            for tool, status in r["runs"]:
                t = self.per_tool[tool]
                t["runs"] += 1
                t["zero"] += status == 0
            for key in ("crash", "hang", "odd"):
                for tool in r[key]:
                    self.per_tool[tool][key] += 1
            wrong_rev = bool(r["wrong_get"])
            broken = wrong_rev or bool(r["failing_get"])
            flagged = r["check_status"] != 0
            self.bump("flagged", flagged)
            self.bump("broken", broken)
            if wrong_rev:
                self.per_tool["stowget"]["wrong"] += 1
                self.bump("wrong revisions", len(r["wrong_get"]))
            self.bump("failing revisions", len(r["failing_get"]))
            miss_wrong = wrong_rev and r["check_status"] == 0
            miss_fail = bool(r["failing_get"]) and r["check_status"] == 0
            self.bump("check passes wrong", miss_wrong)
            self.bump("check passes failing", miss_fail)
            export_wrong = r["export_status"] == 0 and bool(r.get("export_wrong"))
            self.per_tool["stowexport"]["wrong"] += export_wrong
            self.bump("export incomplete", r["export_status"] == 0 and not r.get("export_wrong")
                      and bool(r.get("export_incomplete")))
            self.bump("export unreadable", "export_unreadable" in r)
            stower_bad = bool(r["stower_on_wrong"] or r["stower_spoiled"] or r["stower_wrong_new"])
            self.per_tool["stower"]["wrong"] += stower_bad
            self.bump("stower on wrong", bool(r["stower_on_wrong"]))
            self.bump("stower spoiled", bool(r["stower_spoiled"]))
            self.bump("stower wrong new", bool(r["stower_wrong_new"]))
            self.bump("stower 0 on flagged", flagged and r["stower_status"] == 0)
            self.bump("changed", r["changed"])
        fails = list(r["faults"])
        if r["changed"]:
            fails.append("a read-only tool changed the Project File")
        if "export_unreadable" in r:
            fails.append("stowexport: " + r["export_unreadable"])
        if strict:
            if wrong_rev:
                fails.append("stowget gave a wrong text with status 0: " + ", ".join(r["wrong_get"]))
            if export_wrong:
                fails.append("stowexport gave a wrong text with status 0: " + ", ".join(r["export_wrong"]))
            if stower_bad:
                fails.append("stower -i ended with 0: on a wrong revision %s, spoiling %s, a wrong new one %s"
                             % (r["stower_on_wrong"], r["stower_spoiled"], r["stower_wrong_new"]))
            if miss_wrong:
                fails.append("stowcheck found no problem while a revision comes out wrong")
        return fails

    def table(self):
        n = self.n.get
        rows = ["%-11s %7s %7s %11s %7s %6s %11s" % ("tool", "runs", "status0", "wrong+0", "crashes", "hangs",
                                                    "odd status")]
        for t in TOOLS:
            p = self.per_tool[t]
            wrong = "-" if t in ("stowcheck", "stowlog") else str(p["wrong"])
            rows.append("%-11s %7d %7d %11s %7d %6d %11d" % (t, p["runs"], p["zero"], wrong, p["crash"],
                                                           p["hang"], p["odd"]))
        c = self.copies
        rows += [
            "",
            "copies                                                          %6d" % c,
            "  flagged by stowcheck                                          %6d" % n("flagged", 0),
            "  some revision wrong or failing in stowget                     %6d" % n("broken", 0),
            "  stowget: a wrong text with status 0 (copies / revisions)      %6d / %d"
            % (self.per_tool["stowget"]["wrong"], n("wrong revisions", 0)),
            "  stowget: revisions refused (status not 0)                     %6d" % n("failing revisions", 0),
            "  stowcheck \"no problems\", a revision comes out wrong          %6d" % n("check passes wrong", 0),
            "  stowcheck \"no problems\", a revision is refused               %6d" % n("check passes failing", 0),
            "  stowexport: a wrong text with status 0                        %6d" % self.per_tool["stowexport"]["wrong"],
            "  stowexport: right texts, a revision missing, status 0         %6d" % n("export incomplete", 0),
            "  stower -i: 0 on a copy stowcheck flags                        %6d" % n("stower 0 on flagged", 0),
            "  stower -i: 0 over a revision that did not come out right      %6d" % n("stower on wrong", 0),
            "  stower -i: 0, and a revision that came out right no longer does %4d" % n("stower spoiled", 0),
            "  stower -i: 0, and its new revision comes out wrong            %6d" % n("stower wrong new", 0),
            "  a read-only tool changed the file                             %6d" % n("changed", 0),
            "",
            "%-16s %7s %16s %18s" % ("damage", "copies", "stowget wrong+0", "stowcheck passes"),
        ]
        for kind, (copies, wrong, passed) in sorted(self.by_damage.items(), key=lambda kv: -kv[1][0]):
            rows.append("%-16s %7d %16d %18d" % (kind, copies, wrong, passed))
        return "\n".join(rows)


def note_of(n, notes, r, fails):
    keep = {k: v for k, v in r.items() if k != "runs"}
    return "copy %s\ndamage: %s\nfailures:\n  %s\nfindings: %s\n" % (
        n, "; ".join(notes), "\n  ".join(fails) or "(none)", json.dumps(keep, indent=1, default=str))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"),
                    help="folder of the built programs (default: build/bin)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--copies", type=int, default=300)
    ap.add_argument("--checkins", type=int, default=32, help="check-ins of the history")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=20.0, help="seconds each program may take")
    ap.add_argument("--keep", help="folder for the copies with a finding")
    ap.add_argument("--strict", action="store_true",
                    help="fail on any wrong text given out as good and on any such copy stowcheck passes")
    ap.add_argument("--only", help="only these copy numbers (comma-separated)")
    ap.add_argument("--replay", help="a kept case-N.prj: run the tools on it again")
    ap.add_argument("--dir", help="working folder (default: a new temporary one, removed at the end)")
    a = ap.parse_args()
    bindir = os.path.abspath(a.bin)
    for t in ("stower", "varix", "stowget", "stowcheck", "stowlog", "stowexport"):
        if not os.access(os.path.join(bindir, t), os.X_OK):
            sys.exit("damage_stower: no program %s in %s" % (t, bindir))
    top = a.dir or tempfile.mkdtemp(prefix="damage_stower_")
    os.makedirs(top, exist_ok=True)
    try:
        return run_all(a, bindir, top)
    finally:
        if not a.dir:
            shutil.rmtree(top, ignore_errors=True)


def run_all(a, bindir, top):
    if a.replay:
        with open(os.path.join(os.path.dirname(a.replay), "truth.json")) as tj:
            hist = History.from_json(json.load(tj))
        with open(a.replay, "rb") as pf:
            r = check_copy(bindir, os.path.join(top, "replay"), hist, pf.read(), a.timeout)
        t = Tally()
        fails = t.add(r, a.strict)
        print(note_of(a.replay, [], r, fails))
        return 1 if fails else 0

    os.makedirs(os.path.join(top, "history"))
    hist, base = build_history(bindir, os.path.join(top, "history"), a.seed, a.checkins)
    items = layout(base)
    kinds = {}
    for it in items:
        kinds[it.kind()] = kinds.get(it.kind(), 0) + 1
    print("history: %d revisions of %d files in %d blocks; %d items (%s)" % (
        len(hist.truth), len({k[0] for k in hist.truth}), len(base) // BLOCK, len(items),
        ", ".join("%d %s" % (v, k) for k, v in sorted(kinds.items()))))
    sys.stdout.flush()

    # The undamaged file must give back everything.
    r = check_copy(bindir, os.path.join(top, "pristine"), hist, base, a.timeout)
    bad = list(r["faults"]) + r["wrong_get"] + r["failing_get"]
    if r["check_status"] != 0 or r["export_status"] != 0 or r.get("export_incomplete") or bad \
            or r["stower_status"] != 0 or r["stower_spoiled"] or r["stower_wrong_new"]:
        print("FAULT: the undamaged Project File does not give back its history:\n" +
              note_of("pristine", [], r, bad))
        return 1

    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
        with open(os.path.join(a.keep, "truth.json"), "w") as tj:
            json.dump(hist.to_json(), tj)

    numbers = [int(x) for x in a.only.split(",")] if a.only else list(range(a.copies))
    tally, failed = Tally(), []
    done = [0]

    def one(n):
        data, notes = damaged_copy(base, items, a.seed, n)
        r = check_copy(bindir, os.path.join(top, "copy%d" % threading.get_ident()), hist, data, a.timeout)
        fails = tally.add(r, a.strict, notes)
        interesting = fails or r["wrong_get"] or (r["failing_get"] and r["check_status"] == 0) \
            or r["stower_on_wrong"] or r["stower_spoiled"] or (r["export_status"] == 0 and r.get("export_incomplete"))
        with tally.lock:
            done[0] += 1
            if fails:
                failed.append(n)
            if a.keep and interesting:
                with open(os.path.join(a.keep, "case-%d.prj" % n), "wb") as out:
                    out.write(data)
                with open(os.path.join(a.keep, "case-%d.txt" % n), "w") as out:
                    out.write(note_of(n, notes, r, fails))
            if done[0] % 50 == 0:
                print("  %d of %d copies" % (done[0], len(numbers)), file=sys.stderr)
        return n, notes, fails

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        results = list(pool.map(one, numbers))
    print("seed %d, %d copies, programs from %s%s" % (a.seed, len(numbers), bindir, ", strict" if a.strict else ""))
    print(tally.table())
    for n, notes, fails in results:
        if fails:
            print("FAILED copy %d (%s):\n  %s" % (n, "; ".join(notes), "\n  ".join(fails[:5])))
    if failed:
        print("%d copies failed%s" % (len(failed), " (kept in %s)" % a.keep if a.keep else
                                       "; --keep DIR keeps them, --only N redoes one"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
