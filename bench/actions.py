#!/usr/bin/env python3
"""The whole job timed: twinferret --delete / --link against jdupes and
fdupes, and against the removal floor, on fresh copies of one tree.

    bench/actions.py [--rounds N] [--modes delete,link] [--cache warm|evicted]
                     [--work DIR] [--out FILE.json] [--tools T,...] TREE

Before each run the tree is copied afresh to a work folder beside it (cp -a,
then sync, outside the timing); the run is timed as a whole process, and the
copy is checked afterwards:

- delete: each group of identical files keeps exactly one name, every other
  file is untouched, and every name left holds the bytes it held;
- link: every name is present with its bytes, and each group's names are
  one file.

Tools (each round runs every tool once per mode, the order reversed every
other round; `before` only with --before BINARY, another build to compare):

  delete: twinferret --delete --yes; jdupes -r -q -d -N; fdupes -r -q -d -N;
          xargs rm (the same names twinferret removes, serial) and
          xargs -P 8 rm (eight in flight): the removal floor
  link:   twinferret --link --yes; jdupes -r -q -L -N

Per tool: the median wall time, and the median and range of its per-round
ratio to twinferret's (above 1: twinferret was faster). The load average is
printed with each round. Needs twice the tree's size free beside it.
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def digest(path):
    h = hashlib.blake2b(digest_size=16)
    with open(path, "rb") as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                return h.hexdigest()
            h.update(piece)


def index(tree):
    """Every regular file: relative path -> (size, digest)."""
    files = {}
    for dirpath, _, names in os.walk(tree):
        for n in names:
            p = os.path.join(dirpath, n)
            if os.path.isfile(p) and not os.path.islink(p):
                files[os.path.relpath(p, tree)] = (os.path.getsize(p), digest(p))
    return files


def groups_of(files):
    by = {}
    for rel, (size, d) in files.items():
        if size > 0:
            by.setdefault(d, []).append(rel)
    return [sorted(v) for v in by.values() if len(v) > 1]


def check(work, files, groups, mode, full):
    """What is wrong with the copy after a run, or ''."""
    in_group = {rel for g in groups for rel in g}
    for rel, (size, d) in files.items():
        p = os.path.join(work, rel)
        present = os.path.lexists(p)
        if rel not in in_group or mode == "link":
            if not present:
                return "%s is missing" % rel
        if present and (os.path.getsize(p) != size or (full and digest(p) != d)):
            return "%s holds other bytes" % rel
    for g in groups:
        left = [rel for rel in g if os.path.lexists(os.path.join(work, rel))]
        if mode == "delete" and len(left) != 1:
            return "group of %s keeps %d names" % (g[0], len(left))
        if mode == "link":
            inodes = {os.stat(os.path.join(work, rel)).st_ino for rel in g}
            if len(inodes) != 1:
                return "group of %s is %d files" % (g[0], len(inodes))
    return ""


def commands(tool, mode, work, twinferret, victims, before=None):
    q = subprocess.list2cmdline
    if tool in ("twinferret", "before"):
        binary = twinferret if tool == "twinferret" else before
        return q([binary, "--delete" if mode == "delete" else "--link", "--yes", work])
    if tool == "jdupes":
        return q(["jdupes", "-r", "-q", "-d" if mode == "delete" else "-L", "-N", work])
    if tool == "fdupes":
        return q(["fdupes", "-r", "-q", "-d", "-N", work])
    if tool == "rm":
        return "cd %s && xargs -0 rm -- < %s" % (q([work]), q([victims]))
    if tool == "rm-P8":
        return "cd %s && xargs -0 -P 8 -n 256 rm -- < %s" % (q([work]), q([victims]))
    sys.exit("unknown tool %s" % tool)


TOOLS = {"delete": ["twinferret", "before", "jdupes", "fdupes", "rm", "rm-P8"],
         "link": ["twinferret", "before", "jdupes"]}


def fresh_copy(tree, work):
    if os.path.lexists(work):
        shutil.rmtree(work)
    subprocess.run(["cp", "-a", tree, work], check=True)
    subprocess.run(["sync"], check=True)


def timed(command, cache, work):
    if cache == "evicted":
        subprocess.run(["vmtouch", "-q", "-e", "-m", "1024G", work], check=True)
    start = time.monotonic()
    proc = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("tree")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--modes", default="delete,link")
    p.add_argument("--cache", choices=["warm", "evicted"], default="warm")
    p.add_argument("--tools", help="subset of the tools, comma-separated")
    p.add_argument("--work", help="the copy's path (default: TREE.work beside the tree)")
    p.add_argument("--out", help="results as JSON")
    p.add_argument("--twinferret", default=os.environ.get(
        "TWINFERRET", os.path.join(REPO, "build", "release", "twinferret")))
    p.add_argument("--before", help="another build of twinferret, run as the tool 'before'")
    p.add_argument("--full-check", action="store_true",
                   help="compare every left name's bytes (default: only for trees under 1 GB)")
    a = p.parse_args()
    tree = os.path.abspath(a.tree).rstrip(os.sep)
    work = os.path.abspath(a.work or tree + ".work")
    for path in (tree, work):
        real = os.path.realpath(path)
        if real == os.path.realpath(REPO) or real.startswith(os.path.realpath(REPO) + os.sep):
            sys.exit("actions.py: %s lies inside the repository" % path)
    twinferret = os.path.abspath(a.twinferret)
    modes = a.modes.split(",")
    subset = set(a.tools.split(",")) if a.tools else None

    files = index(tree)
    groups = groups_of(files)
    total = sum(size for size, _ in files.values())
    full = a.full_check or total < 1e9
    victims = work + ".victims"
    with open(victims, "wb") as f:
        for g in groups:
            for rel in g[1:]:
                f.write(rel.encode() + b"\0")
    print("%s: %d files, %.2f GB, %d groups, %d duplicates; %s cache, load %.2f" % (
        tree, len(files), total / 1e9, len(groups), sum(len(g) - 1 for g in groups), a.cache,
        os.getloadavg()[0]), flush=True)

    runs = [(m, t) for m in modes for t in TOOLS[m]
            if (subset is None or t in subset) and (t != "before" or a.before)]
    wall = {r: [] for r in runs}
    cpu = {r: [] for r in runs}
    loads = []
    try:
        for rnd in range(a.rounds):
            order = runs if rnd % 2 == 0 else runs[::-1]
            line = []
            for mode, tool in order:
                fresh_copy(tree, work)
                command = commands(tool, mode, work, twinferret, victims, a.before)
                w, c, code = timed(command, a.cache, work)
                if code not in (0, 1):
                    sys.exit("%s %s exited %d" % (tool, mode, code))
                wrong = check(work, files, groups, "delete" if tool.startswith("rm") else mode, full)
                if wrong:
                    sys.exit("%s %s: %s" % (tool, mode, wrong))
                wall[(mode, tool)].append(w)
                cpu[(mode, tool)].append(c)
                line.append("%s/%s %.2f s" % (mode, tool, w))
            loads.append(os.getloadavg()[0])
            print("round %d (load %.2f): %s" % (rnd + 1, loads[-1], ", ".join(line)), flush=True)
    finally:
        if os.path.lexists(work):
            shutil.rmtree(work)
        os.unlink(victims)

    result = {"tree": tree, "cache": a.cache, "rounds": a.rounds, "load": loads,
              "twinferret": twinferret, "runs": []}
    for mode in modes:
        ours = wall.get((mode, "twinferret"))
        print("%s:" % mode)
        for m, tool in runs:
            if m != mode:
                continue
            ws = wall[(m, tool)]
            entry = {"mode": m, "tool": tool, "wall": ws, "cpu": cpu[(m, tool)],
                     "median": statistics.median(ws)}
            text = "  %-10s median %.3f s (%.3f-%.3f)" % (tool, entry["median"], min(ws), max(ws))
            if ours and tool != "twinferret":
                ratios = [x / y for x, y in zip(ws, ours)]
                entry["ratio"] = ratios
                text += ", %s / twinferret %.2f (%.2f-%.2f)" % (
                    tool, statistics.median(ratios), min(ratios), max(ratios))
            result["runs"].append(entry)
            print(text)
    print("load %.2f-%.2f" % (min(loads), max(loads)))
    if a.out:
        with open(a.out, "w") as f:
            json.dump(result, f, indent=2)


if __name__ == "__main__":
    main()
